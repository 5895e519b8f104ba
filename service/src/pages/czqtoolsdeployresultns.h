/*
 * Gives the deploy-results page a class of its own, which its clones and fresh objects keep.
 */
#pragma once

#include "cnamespacepage.h"

// Wrapper of the deploy-results page.
class CZQToolsDeployResultNS : public CNamespacePage<CZQToolsDeployResultNS>
{
public:
    CZQToolsDeployResultNS() : CNamespacePage(QStringLiteral("CZQToolsDeployResultNS")) {}
    explicit CZQToolsDeployResultNS(const CHIntent& other) : CNamespacePage(other) {}
};
