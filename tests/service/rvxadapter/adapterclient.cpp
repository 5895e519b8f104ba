// A second process of the program as the request lock sees it: holds the lock until told
// to let go on standard input, or for a number of real milliseconds ("hold [MS]"); or
// makes requests through an adapter of its own ("requests URI N", the credentials on
// standard input, one a line). Exits 0 when everything succeeded.
#include "cglobal.h"
#include "chintent.h"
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
        } else if (mode == "requests" && argc == 4) {
            std::string user;
            std::string password;
            std::getline(std::cin, user);
            std::getline(std::cin, password);
            adapter.setCredentials(QString::fromStdString(user), QString::fromStdString(password));
            const QString uri = QString::fromLocal8Bit(argv[2]);
            for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
                QByteArray response;
                QString etag;
                const int rc = adapter.performOperation(QStringLiteral("rawget"), uri, response, etag, CHIntent());
                if (rc != 0) {
                    std::cerr << "request " << i << " answered " << rc << "\n";
                    ++failures;
                }
            }
        } else {
            return 2;
        }
    }
    CGlobal::destroyGlobalLogger();
    return failures == 0 ? 0 : 1;
}
