#pragma once

#include "chintentinheritor.h"

#include <QString>

// The one stored record of the credentials with which the program logs in to the local
// controller (user name and password, or a client certificate), together with the pass
// phrase that unwraps the session key of the key file. Passwords are held only as cipher
// text. The record lives in its own document file, which like the key file is the owner's
// alone; older installations kept it as a row of the object-store database.
class CNUVOmbrixDetails : public CHIntentInheritor
{
public:
    static constexpr char kClassName[] = "CNUVOmbrixDetails"; // also the document name
    static constexpr char kLocalOmbrix[] = "localombrix";

    CNUVOmbrixDetails();
    CNUVOmbrixDetails(const CNUVOmbrixDetails& other);
    CNUVOmbrixDetails& operator=(const CNUVOmbrixDetails& other)
    {
        assign(other);
        return *this;
    }
    ~CNUVOmbrixDetails() override;

    CHIntent* clone() const override;
    CHIntent* create() const override;

    // "/opt/nuv/vital/CNUVOmbrixDetails.json".
    static QString recordPath();

    enum class ReadResult {
        Absent,     // no record (also an empty or unparseable file, which is copied aside)
        Read,       // record holds the stored record
        Unreadable, // a file exists that cannot be read: callers must not write over it
    };
    // The stored record as a CNUVOmbrixDetails: members the file lacks keep their defaults.
    static ReadResult readRecord(HSharedPtr& record);
    // Convenience: the record, or null when there is none that can be read.
    static HSharedPtr readRecord();

    // Replaces the whole file atomically, owner-only in an owner-only directory. False on
    // failure (logged with the path); the old file is then unchanged.
    static bool writeRecord(const CHIntent& record);

    // Sets "isread" of the stored record and writes it; false when there is no record or
    // it cannot be written.
    static bool setStoredIsRead(bool isRead);
};
