/*
 * Gives the sink interface's virtual destructor one home outside the header.
 */
#include "cauditsink.h"

CAuditSink::~CAuditSink() = default;
