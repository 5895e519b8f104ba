#pragma once

// The id of a command. The words of the command line lead to the ids that have one
// (CCommandLineParser); 18, 21 and 25 are given to the executor factory by the program
// itself, 24 is not used and 0 means no command.
enum CommandId : int {
    CMD_NONE = 0,
    CMD_HELP = 1,
    CMD_STATUS = 2,
    CMD_STAGE = 3,
    CMD_DEPLOY = 4,
    CMD_DEPLOYREBOOT = 5,
    CMD_SET = 6,
    CMD_IMPORTCONFIG = 7,
    CMD_EXPORTCONFIG = 8,
    CMD_REGISTER = 9,
    CMD_DEREGISTER = 10,
    CMD_CLEARSTAGING = 11,
    CMD_ACTIVATE = 12,
    CMD_STOP = 13,
    CMD_START = 14,
    CMD_VERSION = 15,
    CMD_DEPLOYFINISH = 16,
    CMD_VERIFY = 17,
    CMD_RECOVER = 18,
    CMD_ISSELFUPDATE = 19,
    CMD_CONFIGURE = 20,
    CMD_SCHEDULE = 21,
    CMD_IMPORTKEYS = 22,
    CMD_IMPORTCONFIGFROMWPK = 23,
    CMD_OMBRIXQUEUEDUPDATE = 25,
    CMD_CLEAROMBRIXCREDS = 26,
    CMD_ADDCERTIFICATE = 27,
    CMD_CLEARCERTIFICATE = 28,
    CMD_DELETE = 29,
    CMD_CREATE = 30,
};
