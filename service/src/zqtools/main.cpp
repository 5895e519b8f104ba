#include "clogger.h"

int main(int, char**)
{
    return 0;
}
