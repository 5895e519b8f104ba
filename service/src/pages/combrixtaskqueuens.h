#pragma once

#include "cnamespacepage.h"

// Wrapper of the controller's update task queue.
class COmbrixTaskQueueNS : public CNamespacePage<COmbrixTaskQueueNS>
{
public:
    COmbrixTaskQueueNS() : CNamespacePage(QStringLiteral("COmbrixTaskQueueNS")) {}
    explicit COmbrixTaskQueueNS(const CHIntent& other) : CNamespacePage(other) {}
};
