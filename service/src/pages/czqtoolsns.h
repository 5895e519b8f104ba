#pragma once

#include "cnamespacepage.h"

// Wrapper of the program's status page (the CNUVData document).
class CZQToolsNS : public CNamespacePage<CZQToolsNS>
{
public:
    CZQToolsNS();
    explicit CZQToolsNS(const CHIntent& other) : CNamespacePage(other) {}

    // Member-by-member check of a status page; logs every problem it finds.
    bool validate() const;
};
