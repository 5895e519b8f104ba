/*
 * Supplies the application account's id, name and secret from constants fixed when the program is
 * built.
 */
#include "cnuvappidentity.h"

#include "nuvbuildsecrets.h"
#include "vnic/vnicconstants.h"

const char* CNuvAppIdentity::appId()
{
    return Ombrix::VNIC::kProgramHostAppId;
}

const char* CNuvAppIdentity::appName()
{
    return "Integrated Nuvarro Tools";
}

const char* CNuvAppIdentity::secret()
{
    return nuvbuildsecrets::kApplicationSecret;
}
