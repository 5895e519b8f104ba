// A second process of the program as the request lock sees it: holds the lock until told
// to let go on standard input, or for a number of real milliseconds ("hold [MS]").
// Exits 0 when everything succeeded.
#include "cglobal.h"
#include "crvxadapter.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    CGlobal::startLogger(QStringLiteral("adapterclient"));
    const std::string mode = argv[1];
    int failures = 0;
    {
        CRVXAdapter adapter(QStringLiteral("/opt/nuv/bin"), false, true);
        if (mode == "hold") {
            if (adapter.lock() != 0) {
                return 1;
            }
            std::cout << "held" << std::endl;
            if (argc > 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
            } else {
                std::string line;
                std::getline(std::cin, line);
            }
            adapter.unlock();
        } else {
            return 2;
        }
    }
    CGlobal::destroyGlobalLogger();
    return failures == 0 ? 0 : 1;
}
