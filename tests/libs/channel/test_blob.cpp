#include "channelfixture.h"
