/*
 * Gives the interface's virtual destructor its one out-of-line definition.
 */
#include "capplicationservices.h"

CApplicationServices::~CApplicationServices() = default;
