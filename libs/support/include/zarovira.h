#pragma once

// The whole support library.
#include "zqbuffer.h"
#include "zqcredentials.h"
#include "zqcrypto.h"
#include "zqdebuglog.h"
#include "zqfile.h"
#include "zqhttp.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqnetsocket.h"
#include "zqrc.h"
#include "zqstring.h"
#include "zqtext.h"
#include "zqtruststore.h"
#include "zqurl.h"
