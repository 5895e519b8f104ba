#pragma once

#include "chintentinheritor.h"
#include "cjsonresourcesource.h"

#include <QString>

// One component of the controller's component repository as the program sees it, and
// the conversion from the controller's component resource into its members. Borrows
// the adapter it reads through (as its resource source); the adapter outlives every record.
class COmbrixInstallSetComponent : public CHIntentInheritor
{
public:
    static constexpr char kClassName[] = "COmbrixInstallSetComponent";

    COmbrixInstallSetComponent();
    explicit COmbrixInstallSetComponent(CJsonResourceSource* adapter);
    COmbrixInstallSetComponent(const COmbrixInstallSetComponent& other) = default;
    COmbrixInstallSetComponent& operator=(const COmbrixInstallSetComponent& other)
    {
        assign(other);
        m_adapter = other.m_adapter;
        return *this;
    }
    ~COmbrixInstallSetComponent() override;

    CHIntent* clone() const override;  // keeps the adapter link
    CHIntent* create() const override; // has none

    // Reads the component resource at address through this record's adapter and fills
    // target's members from it. A failed read, or no adapter, leaves target unchanged;
    // members the resource does not fill keep their values.
    void fromRedfish(const QString& address, const HSharedPtr& target) const;

    // Words compare ignoring letter case; 0 for any other word, "unknown" for any
    // other number.
    static int activatesFromText(const QString& text);
    static QString activatesToText(int value);
    static int criticalityFromText(const QString& text);
    static QString criticalityToText(int value);

    CJsonResourceSource* adapter() const { return m_adapter; }

private:
    void declareMembers();

    CJsonResourceSource* m_adapter = nullptr; // borrowed
};
