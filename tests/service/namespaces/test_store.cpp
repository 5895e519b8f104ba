/*
 * Checks the rules by which CJsonInterface keeps its status, settings, appliance and inventory
 * documents as JSON files: creation from defaults, writes of single properties and children,
 * whole-page writes guarded by an etag and a synced flag, and the answers when a file is
 * unreadable or a write fails. A test works through the store() of its fixture and then looks at
 * the outcome through that same store, straight in the file, or in the log. The result codes
 * expected are 0 for done, 1 for failed or refused and 127 for an etag conflict. Steps inside a
 * test build on what earlier steps left in the documents, so they can't be reordered freely.
 */
#include "chintentjson.h"
#include "cjsoninterface.h"
#include "cnuvdata.h"
#include "cnuvsettingsdata.h"
#include "coperatingsystemsettingsns.h"
#include "csysteminventory.h"
#include "ctqdata.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "nstest.h"

#include <json/value.h>

#include <csignal>
#include <sys/resource.h>

using nstest::kInventory;
using nstest::kNUVData;
using nstest::kSettings;
using nstest::kTQData;
using nstest::q;
using nstest::s;

namespace {

// Fixture that holds one store over a fake adapter. Replacing m_store while the files stay in
// place stands for a restart of the program, because whatever the old object remembered goes with
// it.
class LocalStore : public nstest::NamespaceTest
{
protected:
    // Gives a store with no memory of earlier set-up. The adapter is shared between successive
    // stores, so only the state inside the store object is new.
    std::unique_ptr<CJsonInterface> newStore()
    {
        return std::unique_ptr<CJsonInterface>(new CJsonInterface(0, m_adapter));
    }
    // Creates the store on first use, so a test can put files on disk before any store exists.
    // After that it returns the same object until the test replaces m_store itself.
    CJsonInterface& store()
    {
        if (!m_store) {
            m_store = newStore();
        }
        return *m_store;
    }
    // A status or settings page as the controller would hand it over.
    static CZQToolsNS statusPage() { return CZQToolsNS(CNUVData()); }
    // Returned by value, so a test can change its page without touching the page of another step.
    static CZQToolsSettingsNS settingsPage() { return CZQToolsSettingsNS(CNUVSettingsData()); }

    // A null object reads as an empty text, so a missing document shows up as a failed comparison
    // and not as a crash. Whether the member was found is dropped: a missing member and an empty
    // one can look the same here.
    static QString text(const HSharedPtr& object, const char* name)
    {
        bool found = false;
        return object.isNull() ? QString() : object->getString(q(name), found);
    }
    // The object must not be null, unlike in text(). A child that is absent may come back null,
    // and passing it on to text() is then still fine.
    static HSharedPtr child(const HSharedPtr& object, const char* name)
    {
        bool found = false;
        return object->getObject(q(name), found);
    }

    // Declared before m_store because members are destroyed in reverse order: the store takes the
    // adapter's address and must go first.
    nstest::FakeAdapter m_adapter;
    std::unique_ptr<CJsonInterface> m_store;
};

// Makes every file write of the scope fail.
class FailingWrites
{
public:
    // Lowers the process-wide limit on file size. It acts on the whole process, so nothing else
    // that writes more than a few bytes to a file should run inside the scope.
    FailingWrites()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write call fails with an error instead, and that error is what the
        // store has to report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = m_old;
        // Only the soft limit changes. The hard limit is kept from m_old, since an unprivileged
        // process could not raise it again afterwards. Files of up to 16 bytes can still be
        // written, so the trick relies on documents being longer than that.
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // The limit is restored before the signal handler, so there is no moment in which the small
    // limit is in force while the signal could end the process.
    ~FailingWrites()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    // The limits found on entry, used both as the base of the small limit and for restoring them.
    struct rlimit m_old
    {
    };
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// Runs against an empty directory of documents, so each call that sets a document up has to create
// its file.
TEST_F(LocalStore, FirstUseCreatesEachDocumentFromItsDefaults)
{
    // No ensureInitialised comes first: the property write sets the document up by itself and then
    // changes it. The checks below therefore find both the written ServiceState and the untouched
    // default ServiceVersion in the file.
    EXPECT_EQ(store().setString(kNUVData, q("ServiceState"), q("Running")), 0);
    // This message belongs to a document that was found on disk. Its absence shows that the file
    // was created by this call.
    EXPECT_FALSE(logged("NUV DB already initialised"));
    const HSharedPtr status = onDisk("CNUVData");
    ASSERT_FALSE(status.isNull());
    EXPECT_EQ(s(text(status, "ServiceState")), "Running");
    EXPECT_EQ(s(text(status, "ServiceVersion")), "6.6.0.0");
    EXPECT_FALSE(status->hasMember(q("h_id"))) << "standard members stay out of the file";

    // Setting up one document does not mark another.
    EXPECT_FALSE(nuvtest::exists(documentFile("CNUVSettingsData")));
    EXPECT_EQ(store().ensureInitialised(kSettings), 0);
    EXPECT_TRUE(logged("baseline URI: None"));
    EXPECT_EQ(store().ensureInitialised(kTQData), 0);
    EXPECT_EQ(store().ensureInitialised(kInventory), 0);
    for (const char* name : {"CNUVSettingsData", "CTQData", "CSystemInventory"}) {
        EXPECT_FALSE(onDisk(name).isNull()) << name;
    }
    // A name without defaults of its own is accepted with 0, but no file is made for it. A result
    // of 0 therefore does not prove that a document exists.
    EXPECT_EQ(store().ensureInitialised(q("updatetaskqueue")), 0);
    EXPECT_FALSE(nuvtest::exists(documentFile("updatetaskqueue")));
}

// Follows the marks that a store keeps per document: they are set at the first use in a process,
// they are not checked against the disk again, and a reset of that document clears them.
TEST_F(LocalStore, ANewProcessFindsItsDocumentsAndSetsThemUpOnce)
{
    store().ensureInitialised(kSettings);
    store().ensureInitialised(kTQData);
    // Another process: the settings and appliance pages exist, the status page does not.
    m_store = newStore();
    // The first store may have logged too. Clearing the log makes the count below cover the new
    // store alone.
    clearLog();
    const std::string before = nuvtest::readFile(documentFile("CTQData"));
    // Called twice on purpose. The first call finds the file and logs it, the second is stopped by
    // the mark, so the message must appear exactly once.
    store().ensureInitialised(kTQData);
    store().ensureInitialised(kTQData);
    EXPECT_EQ(loggedCount("TQ DB already initialised"), 1);
    // Finding an existing document must not rewrite it, or a restart would replace stored values
    // with defaults.
    EXPECT_EQ(nuvtest::readFile(documentFile("CTQData")), before);
    EXPECT_TRUE(store().isTQDataInitialised());
    store().ensureInitialised(kNUVData);
    EXPECT_FALSE(onDisk("CNUVData").isNull());

    // Set up documents are not looked at again in this process, even when they vanish.
    ASSERT_EQ(::unlink(documentFile("CNUVData").c_str()), 0);
    // The mark says the status document is set up, so the store does not build it again although
    // the file is gone. The write fails with 1 and leaves no file behind.
    EXPECT_EQ(store().setString(kNUVData, q("Mode"), q("ondemand")), 1);
    EXPECT_FALSE(nuvtest::exists(documentFile("CNUVData")));

    // Until the document is reset.
    store().resetDocument(kTQData);
    // A reset removes the file and clears the mark together. If the mark stayed, the next
    // ensureInitialised would skip the set-up and the document would stay missing.
    EXPECT_FALSE(nuvtest::exists(documentFile("CTQData")));
    EXPECT_FALSE(store().isTQDataInitialised());
    store().ensureInitialised(kTQData);
    EXPECT_TRUE(store().isTQDataInitialised());
    EXPECT_FALSE(onDisk("CTQData").isNull());

    // Any name's file can go; the marks stay.
    nuvtest::writeFile(documentFile("Other"), "{}");
    // A name outside the known documents has a file to delete but no mark to clear, and it must
    // not disturb the mark of the appliance document.
    store().resetDocument(q("Other"));
    EXPECT_FALSE(nuvtest::exists(documentFile("Other")));
    EXPECT_TRUE(store().isTQDataInitialised());
    // This test never set up the inventory document, and its reset answers 1.
    EXPECT_EQ(store().resetSystemInventory(), 1);
}

TEST_F(LocalStore, AnUnparseableDocumentIsKeptAsideBeforeDefaultsReplaceIt)
{
    // The text stops after a comma with no closing brace, so it can't be parsed. It must reappear
    // byte for byte in the .corrupt file, which keeps the old content available after the defaults
    // take its place.
    nuvtest::writeFile(documentFile("CNUVSettingsData"), "{\"RequestStatus\":\"Staged\",");
    store().ensureInitialised(kSettings);
    EXPECT_EQ(nuvtest::readFile(documentFile("CNUVSettingsData") + ".corrupt"), "{\"RequestStatus\":\"Staged\",");
    EXPECT_TRUE(logged("[ERROR]"));
    EXPECT_EQ(s(text(onDisk("CNUVSettingsData"), "RequestStatus")), "Idle");

    // Arrays of arrays parse as JSON but not as a document: kept aside too, nothing thrown.
    nuvtest::writeFile(documentFile("CTQData"), "{\"BaselineUri\":[[1]]}");
    // Valid JSON can still fail to become a document. This checks that the conversion failure
    // takes the same path as a parse error and does not leave the store as an exception.
    EXPECT_NO_THROW(store().ensureInitialised(kTQData));
    EXPECT_EQ(nuvtest::readFile(documentFile("CTQData") + ".corrupt"), "{\"BaselineUri\":[[1]]}");
    EXPECT_FALSE(onDisk("CTQData").isNull());
}

// Goes through the typed reads and writes on a healthy document first, then empties the file and
// repeats them. The order matters, because the second half needs the document already marked as
// set up.
TEST_F(LocalStore, PropertyReadsAndWrites)
{
    CJsonInterface& st = store();
    EXPECT_EQ(st.setDouble(kNUVData, q("Ratio"), 2.5), 0);
    EXPECT_DOUBLE_EQ(st.getDouble(kNUVData, q("Ratio")), 2.5);
    EXPECT_EQ(st.setInt(kNUVData, q("PollingIntervalInMinutes"), 30), 0);
    EXPECT_EQ(st.getInt(kNUVData, q("PollingIntervalInMinutes")), 30);
    EXPECT_EQ(st.setBool(kNUVData, q("IsSelfUpdate"), true), 0);
    EXPECT_TRUE(st.getBool(kNUVData, q("IsSelfUpdate")));
    EXPECT_EQ(st.getStringList(kNUVData, q("Capabilities")), QStringList{q("BundleRuntimeUpdate")});
    EXPECT_TRUE(st.exists(kNUVData));
    EXPECT_TRUE(st.hasProperty(kNUVData, q("Ratio")));
    // Property names are case sensitive: Ratio was written above, ratio was not.
    EXPECT_FALSE(st.hasProperty(kNUVData, q("ratio")));

    // A property of another type keeps its value.
    EXPECT_EQ(st.setInt(kNUVData, q("Mode"), 7), 0);
    // The write of 7 into the text member Mode returned 0 although nothing changed. A caller can't
    // tell from the result that the kinds did not match.
    EXPECT_EQ(s(st.getString(kNUVData, q("Mode"))), "autostage");
    // Missing properties give the store's not-found values.
    EXPECT_EQ(st.getInt(kNUVData, q("Missing")), -3276890);
    EXPECT_EQ(s(st.getString(kNUVData, q("Missing"))), "");

    // The type is looked up in steps: with neither member present it is empty, Type is used when
    // it is there, and @odata.type wins once both exist.
    EXPECT_EQ(s(st.getNUVDataType()), "");
    st.setString(kNUVData, q("Type"), q("plain"));
    EXPECT_EQ(s(st.getNUVDataType()), "plain");
    st.setString(kNUVData, q("@odata.type"), q("#NUV.v6"));
    EXPECT_EQ(s(st.getNUVDataType()), "#NUV.v6");

    // An unreadable document gives the defaults of the reads and refuses writes.
    nuvtest::writeFile(documentFile("CNUVData"), "");
    // An unreadable document and a missing property give different numbers: 0 here, but -3276890
    // above, where the document could be read and only the property was absent.
    EXPECT_EQ(st.getInt(kNUVData, q("PollingIntervalInMinutes")), 0);
    EXPECT_DOUBLE_EQ(st.getDouble(kNUVData, q("Ratio")), 0.0);
    EXPECT_FALSE(st.getBool(kNUVData, q("IsSelfUpdate")));
    EXPECT_TRUE(st.getStringList(kNUVData, q("Capabilities")).isEmpty());
    EXPECT_FALSE(st.exists(kNUVData));
    EXPECT_FALSE(st.hasProperty(kNUVData, q("Mode")));
    // A braced list evaluates its elements from left to right, so all six writes have run before
    // the first result is checked. None of them may repair the empty file, which is checked after
    // the loop.
    for (int result : {st.setString(kNUVData, q("Mode"), q("x")), st.setInt(kNUVData, q("ZQXUPPID"), 1),
                       st.setBool(kNUVData, q("IsSelfUpdate"), true), st.setDouble(kNUVData, q("Ratio"), 1.0),
                       st.setObjectList(kNUVData, q("List"), HIntentList()),
                       st.setChildObject(kNUVData, q("Child"), HSharedPtr(new CHIntent()))}) {
        EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(nuvtest::readFile(documentFile("CNUVData")), "");
    // For the status document a child that can't be read is a null pointer, so callers have to
    // test it before use.
    EXPECT_TRUE(st.getChildObject(kNUVData, q("Child")).isNull());
}

// A property write may raise the synced flag or leave it alone, but its synced argument never
// lowers it. Only writing isWriteSynced itself can do that.
TEST_F(LocalStore, PropertyWritesNeverMarkTheDocumentUnsynced)
{
    CJsonInterface& st = store();
    st.setString(kNUVData, q("etag"), q("e0"));
    struct Row
    {
        QString etag;
        bool synced;
        bool storedSyncedBefore;
        const char* etagAfter;
        bool syncedAfter;
    };
    // Each row starts from the etag the previous one left. A null or empty etag keeps the stored
    // one, so e0 survives two rows; e1 and e2 replace it. With synced false the flag stays as it
    // was, true or false, and in the last row synced true raises it from false while e2 stays.
    const Row rows[] = {
        {QString(), false, true, "e0", true}, {q(""), false, true, "e0", true},     {q("e1"), false, true, "e1", true},
        {q("e2"), false, false, "e2", false}, {QString(), true, false, "e2", true},
    };
    for (const Row& row : rows) {
        // Puts the flag into its starting state by writing it as an ordinary property, without an
        // etag and without the synced argument, so the etag of the previous row is not disturbed.
        st.setBool(kNUVData, q("isWriteSynced"), row.storedSyncedBefore);
        EXPECT_EQ(st.setString(kNUVData, q("Verify"), q("x"), row.etag, row.synced), 0);
        EXPECT_EQ(s(st.getString(kNUVData, q("etag"))), row.etagAfter) << s(row.etag);
        EXPECT_EQ(st.getBool(kNUVData, q("isWriteSynced")), row.syncedAfter) << s(row.etag);
    }
    // The synced flag wins over the property written.
    EXPECT_EQ(st.setBool(kNUVData, q("isWriteSynced"), false, QString(), true), 0);
    EXPECT_TRUE(st.getBool(kNUVData, q("isWriteSynced")));
}

TEST_F(LocalStore, EveryFailedWriteIsReported)
{
    CJsonInterface& st = store();
    // All four documents are set up while writes still work. Otherwise the first write of each
    // would fail in the set-up, and the failure of the write itself would go untested.
    st.ensureInitialised(kNUVData);
    st.ensureInitialised(kSettings);
    st.ensureInitialised(kTQData);
    st.ensureInitialised(kInventory);
    const std::string before = nuvtest::readFile(documentFile("CNUVData"));
    {
        // The block limits the scope: the destructor restores the limit at its end, before the
        // file is compared and the log is read.
        const FailingWrites failing;
        EXPECT_EQ(st.setString(kNUVData, q("Mode"), q("ondemand")), 1);
        EXPECT_EQ(st.setObjectList(kSettings, q("InstallSet"), HIntentList()), 1);
        EXPECT_EQ(st.setChildObject(kTQData, q("InstallState"), HSharedPtr(new CHIntent())), 1);
        EXPECT_EQ(st.setNUVData(statusPage(), QString()), 1);
        EXPECT_EQ(st.setNUVSettingsData(settingsPage(), QString()), 1);
        EXPECT_EQ(st.setTQData(CTQData(), QString()), 1);
        EXPECT_EQ(st.setSystemInventory(CSystemInventory()), 1);
        EXPECT_EQ(st.resetRequestState(), 1);
        EXPECT_EQ(st.resolveOperationRequestor(q("e1"), true), 1);
        EXPECT_EQ(st.takeApplianceRequest(QString(), false), 1);
        // The call's result is not looked at here, so the log line checked after the scope is the
        // evidence that the failure was noticed.
        st.setLastOperationTime();
    }
    // A failed write must leave the previous file complete, not cut off at the 16 bytes the limit
    // allows.
    EXPECT_EQ(nuvtest::readFile(documentFile("CNUVData")), before);
    EXPECT_TRUE(logged("Setting Last Operation Time is failed"));
}

// Covers the conflict check of whole-page writes. A null etag marks a write by the program itself
// and goes through in either state. An etag that is not null, even an empty one, comes with a page
// from the controller and is refused while the stored flag is false.
TEST_F(LocalStore, EtagRuleOfWholePageWrites)
{
    CJsonInterface& st = store();
    st.setString(kNUVData, q("etag"), q("stored"));
    struct Row
    {
        bool storedSynced;
        QString etag;
        int result;
        const char* etagAfter;
    };
    // While the flag is true, each page is accepted and only a non-empty etag replaces the stored
    // one: stored, stored, then abc. While it is false, the null etag is accepted and the other
    // three give 127. The last row shows that even an etag equal to the stored abc does not help,
    // since only the flag decides.
    const Row rows[] = {
        {true, QString(), 0, "stored"}, {true, q(""), 0, "stored"}, {true, q("abc"), 0, "abc"},
        {false, QString(), 0, "abc"},   {false, q(""), 127, "abc"}, {false, q("new"), 127, "abc"},
        {false, q("abc"), 127, "abc"},
    };
    for (const Row& row : rows) {
        clearLog();
        st.setBool(kNUVData, q("isWriteSynced"), row.storedSynced);
        CZQToolsNS page = statusPage();
        page.setString(q("ServiceState"), q("Written"));
        // Sets a known value before the page is written, so that Before or Written tells
        // afterwards whether the page reached the document. As a property write without a synced
        // argument it leaves the flag set just above untouched.
        st.setString(kNUVData, q("ServiceState"), q("Before"));
        EXPECT_EQ(st.setNUVData(page, row.etag), row.result) << row.storedSynced << " " << s(row.etag);
        EXPECT_EQ(s(st.getString(kNUVData, q("etag"))), row.etagAfter) << row.storedSynced << " " << s(row.etag);
        // A refusal must change nothing: not the etag, not the members and not the flag, so the
        // program's pending change is still marked as pending.
        if (row.result == 127) {
            EXPECT_TRUE(logged("[ERROR]") && logged("The ETAG and isWriteSynced flags are not matching"));
            EXPECT_EQ(s(st.getString(kNUVData, q("ServiceState"))), "Before");
            EXPECT_FALSE(st.getBool(kNUVData, q("isWriteSynced")));
        } else {
            EXPECT_EQ(s(st.getString(kNUVData, q("ServiceState"))), "Written");
            // An accepted page raises the flag again, even when it was false before and the page
            // came with a null etag.
            EXPECT_TRUE(st.getBool(kNUVData, q("isWriteSynced")));
        }
    }

    // The same rule for the settings and appliance pages once they hold a controller copy.
    ASSERT_EQ(st.setNUVSettingsData(settingsPage(), q("s0")), 0);
    // A controller copy has to be taken first. On a document that still holds its defaults the
    // later writes would be accepted instead of refused.
    ASSERT_EQ(st.setTQData(CTQData(), q("t0")), 0);
    st.setBool(kSettings, q("isWriteSynced"), false);
    EXPECT_EQ(st.setNUVSettingsData(settingsPage(), q("x")), 127);
    EXPECT_EQ(st.setNUVSettingsData(settingsPage(), QString()), 0);
    EXPECT_TRUE(st.getBool(kSettings, q("isWriteSynced")));
    st.setBool(kTQData, q("isWriteSynced"), false);
    EXPECT_EQ(st.setTQData(CTQData(), q("x")), 127);
    // The etag is not what blocks the page: x and t1 are both refused. After the program's own
    // write raises the flag, the same t1 is accepted and stored.
    EXPECT_EQ(st.setTQData(CTQData(), q("t1")), 127);
    EXPECT_EQ(st.setTQData(CTQData(), QString()), 0);
    EXPECT_EQ(st.setTQData(CTQData(), q("t1")), 0);
    EXPECT_EQ(s(st.getString(kTQData, q("etag"))), "t1");
}

// Covers the exceptions to the etag rule. A false flag protects a change of the program's own, but
// a document that still holds defaults, or one marked unread and not written since, has no such
// change to protect.
TEST_F(LocalStore, ADocumentWithoutAChangeOfItsOwnTakesTheControllersCopy)
{
    CJsonInterface& st = store();
    const struct
    {
        const char* name;
        bool tookCopy;   // a controller copy was taken after the document was made
        bool unread;     // then a read gave no etag
        bool localWrite; // then the program wrote the whole page itself
        int result;
    } rows[] = {
        {"defaults", false, false, false, 0},
        {"defaults with a change of the program's own", false, false, true, 0},
        {"a copy, then an unread page", true, true, false, 0},
        {"a copy, then a change of the program's own", true, false, true, 127},
        {"an unread page, then a change of the program's own", true, true, true, 127},
    };
    // Of these rows the ones with 127 are those with both a copy taken and a later write by the
    // program. A local write on top of defaults does not count as a change to protect, while a
    // local write after markUnread ends the unread state and brings the refusal back.
    for (const auto& row : rows) {
        // Starts each row from defaults again. The markers of the previous row would otherwise
        // carry over and decide the result.
        st.resetDocument(kTQData);
        if (row.tookCopy) {
            ASSERT_EQ(st.setTQData(CTQData(), q("t0")), 0) << row.name;
        }
        if (row.unread) {
            ASSERT_EQ(st.markUnread(kTQData), 0) << row.name;
        }
        if (row.localWrite) {
            ASSERT_EQ(st.setTQData(CTQData(), QString()), 0) << row.name;
        }
        // The flag is false in every row, so the different results can come only from the history
        // of the document.
        st.setBool(kTQData, q("isWriteSynced"), false);
        CTQData page;
        page.setString(q("BaselineUri"), q("https://h/controller.iso"));
        EXPECT_EQ(st.setTQData(page, q("t1")), row.result) << row.name;
        // The flag follows the result: an accepted copy raises it, a refused one leaves it false.
        EXPECT_EQ(st.getBool(kTQData, q("isWriteSynced")), row.result == 0) << row.name;
        if (row.result == 0) {
            EXPECT_EQ(s(st.getString(kTQData, q("BaselineUri"))), "https://h/controller.iso") << row.name;
            // Taking the controller's copy has to end both special states. If either marker
            // stayed, a later change of the program's own could be overwritten without a conflict.
            EXPECT_FALSE(st.isDefaultCopy(kTQData)) << row.name;
            EXPECT_FALSE(st.hasProperty(kTQData, q("isUnread"))) << row.name;
        }
    }
    // None of it is published.
    CZQToolsNS page = statusPage();
    // Both markers are set by hand, so the check below does not depend on whether a fresh page
    // carries them.
    page.setBool(q("isDefaultCopy"), true);
    page.setBool(q("isUnread"), true);
    CJsonInterface::dropBookkeeping(page);
    for (const char* member : {"etag", "isWriteSynced", "isDefaultCopy", "isUnread"}) {
        EXPECT_FALSE(page.hasMember(q(member))) << member;
    }
}

// Each whole-page write validates its page before storing it, and each failure names its document
// in the log. The result is 1, which keeps a bad page apart from the 127 of a conflict.
TEST_F(LocalStore, InvalidPagesAreRefused)
{
    CJsonInterface& st = store();
    CZQToolsNS status = statusPage();
    // One minute is refused as a polling interval, and the stored value must still be the default
    // of 5.
    status.setInt(q("PollingIntervalInMinutes"), 1);
    EXPECT_EQ(st.setNUVData(status, QString()), 1);
    EXPECT_TRUE(logged("Setting data to NUV failed as data is not valid"));
    EXPECT_EQ(st.getInt(kNUVData, q("PollingIntervalInMinutes")), 5);

    CZQToolsSettingsNS settings = settingsPage();
    settings.setString(q("RequestStatus"), q("Running"));
    EXPECT_EQ(st.setNUVSettingsData(settings, QString()), 1);
    EXPECT_TRUE(logged("Setting data to NUV settings failed as data is not valid"));

    CTQData appliance;
    // Here no value is wrong: a required member is missing, and that makes the page invalid as
    // well.
    appliance.removeMember(q("BaselineUri"));
    EXPECT_EQ(st.setTQData(appliance, QString()), 1);
    EXPECT_TRUE(logged("Setting data to TQ failed as data is not valid"));
}

// A whole-page write merges into the stored document. A member missing from the page keeps its
// stored value, and a member the document does not know is not added.
TEST_F(LocalStore, WholePageWritesOnlyWhatThePageCarries)
{
    CJsonInterface& st = store();
    st.setInt(kNUVData, q("ZQXUPPID"), 4242);
    st.setString(kNUVData, q("Private"), q("kept"));
    CZQToolsNS status = statusPage();
    // Taken off the page so that the values stored under these names have to survive. Left on, the
    // page's own values would replace 4242 and the file name.
    status.removeMember(q("ZQXUPPID"));
    status.removeMember(q("NUVCompName"));
    status.setString(q("Mode"), q("ondemand"));
    // Extra is on the page but not in the document, Private is in the document but not on the
    // page. The checks expect the first to be dropped and the second to be kept.
    status.setString(q("Extra"), q("not copied"));
    st.setString(kNUVData, q("NUVCompName"), q("nuv-6.6.zip"));
    ASSERT_EQ(st.setNUVData(status, QString()), 0);
    EXPECT_EQ(st.getInt(kNUVData, q("ZQXUPPID")), 4242);
    EXPECT_EQ(s(st.getString(kNUVData, q("NUVCompName"))), "nuv-6.6.zip");
    EXPECT_EQ(s(st.getString(kNUVData, q("Mode"))), "ondemand");
    EXPECT_EQ(s(st.getString(kNUVData, q("Private"))), "kept");
    EXPECT_FALSE(st.hasProperty(kNUVData, q("Extra")));

    // Children of the settings page: only the given properties, and only present children.
    st.setBool(kSettings, q("IgnoreWarnings"), true);
    HSharedPtr schedule = st.getChildObject(kSettings, q("Schedule"));
    schedule->setString(q("ScheduleOptions"), q("StageAlongWithDeploy"));
    st.setChildObject(kSettings, q("Schedule"), schedule);
    HSharedPtr components = st.getChildObject(kSettings, q("OptionalComponents"));
    components->setBool(q("WRM"), true);
    st.setChildObject(kSettings, q("OptionalComponents"), components);
    CZQToolsSettingsNS settings = settingsPage();
    // This child carries SNMP alone. After the write SNMP comes from the page, WRM keeps the true
    // stored above and WBEM keeps its false, so the children of the settings page are merged
    // member by member.
    CHIntent snmpOnly(q("OptionalComponents"));
    snmpOnly.setBool(q("SNMP"), true);
    settings.setObject(q("OptionalComponents"), &snmpOnly, true);
    // With the whole child missing, the stored Schedule must stay as it is, including the option
    // set a few lines above.
    settings.removeMember(q("Schedule"));
    settings.setString(q("RequestStatus"), q("Pending"));
    ASSERT_EQ(st.setNUVSettingsData(settings, QString()), 0);
    const HSharedPtr stored = onDisk("CNUVSettingsData");
    bool found = false;
    EXPECT_TRUE(child(stored, "OptionalComponents")->getBool(q("SNMP"), found));
    EXPECT_TRUE(child(stored, "OptionalComponents")->getBool(q("WRM"), found));
    EXPECT_FALSE(child(stored, "OptionalComponents")->getBool(q("WBEM"), found));
    EXPECT_EQ(s(text(child(stored, "Schedule"), "ScheduleOptions")), "StageAlongWithDeploy");
    EXPECT_EQ(s(text(stored, "RequestStatus")), "Pending");
    EXPECT_FALSE(stored->getBool(q("IgnoreWarnings"), found)) << "the page's value";

    // The appliance page: children whole, and the one member the default lacks.
    CTQData appliance;
    appliance.setString(q("ApplianceUri"), q("https://appliance"));
    appliance.removeMember(q("InstallSchedule"));
    // Changes the page's child through the pointer it hands out; no call sets the child back. The
    // Pending read from the file below shows that the change reached the page.
    appliance.getObject(q("InstallState"), found)->setString(q("State"), q("Pending"));
    HSharedPtr installSchedule(new CHIntent(q("InstallSchedule")));
    installSchedule->setString(q("DateTime"), q("2026-01-01T00:00:00Z"));
    st.setChildObject(kTQData, q("InstallSchedule"), installSchedule);
    st.setString(kTQData, q("InstallType"), q("FirmwareOnly"));
    // The page must not carry an InstallType, so that the FirmwareOnly stored just above is the
    // only source for the value expected afterwards.
    appliance.removeMember(q("InstallType"));
    ASSERT_EQ(st.setTQData(appliance, QString()), 0);
    const HSharedPtr tq = onDisk("CTQData");
    EXPECT_EQ(s(text(tq, "ApplianceUri")), "https://appliance");
    EXPECT_EQ(s(text(child(tq, "InstallState"), "State")), "Pending");
    EXPECT_EQ(s(text(child(tq, "InstallSchedule"), "DateTime")), "2026-01-01T00:00:00Z");
    EXPECT_EQ(s(text(tq, "InstallType")), "FirmwareOnly");

    // The flags the appliance adds only when it asks for them: a page without them asks not.
    CTQData forced;
    forced.setBool(q("ForceInstall"), true);
    forced.setBool(q("Downgrade"), true);
    ASSERT_EQ(st.setTQData(forced, q("\"1\"")), 0);
    EXPECT_TRUE(onDisk("CTQData")->getBool(q("ForceInstall"), found));
    // These flags break the merge rule: when the page lacks them they are removed from the
    // document, whereas a missing InstallType was kept. Otherwise one forced request would go on
    // forcing later installs.
    ASSERT_EQ(st.setTQData(CTQData(), q("\"2\"")), 0);
    for (const char* name : {"ForceInstall", "Downgrade"}) {
        EXPECT_FALSE(onDisk("CTQData")->hasMember(q(name))) << name << " outlived the page that set it";
    }
}

// Every member that the executors set on a page, or take from the appliance's page, and
// read back later comes back from the local document after the whole-page write, both from
// a page the program built and from the same page as the controller hands it over (its
// JSON): the program's, the settings, the appliance's and the inventory document.
TEST_F(LocalStore, EveryMemberTheExecutorsReadBackSurvivesTheWholePageWrite)
{
    // Selects the page class and the pair of write and read calls for a row.
    enum Document { Settings, Program, Appliance, Inventory };
    struct Row
    {
        Document document;
        const char* member;
        // Must differ from the default, since the default is written first: with equal values a
        // member lost on the way would still compare equal.
        const char* value; // JSON, other than the document's default
    };
    const Row rows[] = {
        {Settings, "IgnoreWarnings", "true"},
        {Settings, "AdditionalMessageIDs",
         R"([{"MessageArgs":["b1.iso","404"],"MessageID":"NUV.6.6.0.BaselineDownloadFailed"},{"MessageID":""}])"},
        {Settings, "RequestStatus", R"("StageFailed")"},
        {Settings, "MessageID", R"("StageFailed")"},
        {Settings, "InstallOrStageOccurredViaMode", R"("StagedInOnDemandMode")"},
        {Settings, "UriBaseline", R"("https://depot.example/b1.iso")"},
        {Settings, "UriBaselineVersion", R"("2026.01")"},
        {Settings, "EnableOmbrixQueuedUpdates", "false"},
        {Settings, "SaveLogs", "false"},
        {Settings, "TpmByPassFlag", "false"},
        {Settings, "RebootAllowed", "true"},
        {Settings, "DirectDeploy", "true"},
        {Settings, "StageRetryCount", "7"},
        {Settings, "WaitTimeInSeconds", "30"},
        {Settings, "OperationMode", R"("Offline")"},
        {Settings, "UpdateSubOperationAllowed", R"("Stage,Deploy")"},
        {Settings, "InstallSet", R"([{"InstallComponent":"fw-1.zip"}])"},
        {Settings, "InstallationOptions",
         R"({"Downgrade":true,"FirmwareOnly":false,"Rewrite":true,"SoftwareOnly":true})"},
        {Settings, "OptionalComponents", R"({"SNMP":true,"WBEM":false,"WRM":true})"},
        {Settings, "RebootOptions", R"({"Action":"Always","DelaySeconds":120,"RebootMessage":"Maintenance"})"},
        {Settings, "Schedule",
         R"({"DateTime":"2026-01-01T00:00:00Z","Recurrence":1,"ScheduleOptions":"StageAlongWithDeploy",)"
         R"("ScheduleStatus":"Pending","ScheduleType":""})"},
        {Program, "Mode", R"("autodeploy")"},
        {Program, "PollingIntervalInMinutes", "30"},
        {Program, "StagingDirectory", R"("/opt/nuv/tmp/s2")"},
        {Program, "OperationRequestor", R"("ZQTrovane")"},
        {Program, "IsSelfUpdate", "true"},
        {Program, "SelfUpdateStatus", R"("Installing")"},
        {Program, "NUVCompName", R"("nuv-6.6.1.zip")"},
        {Program, "ZQXUPPID", "4711"},
        {Program, "Verify", R"("noAutoVerify")"},
        {Program, "ServiceState", R"("Running")"},
        {Program, "LastBootUptime", R"("20261227101500")"},
        {Program, "IsMaintenanceModeSet", "false"},
        {Program, "IsStagingPathValid", "false"},
        {Appliance, "ForceInstall", "true"},
        {Appliance, "Downgrade", "true"},
        {Appliance, "Rewrite", "true"},
        {Appliance, "InstallType", R"("FirmwareAndOSDrivers")"},
        {Appliance, "BaselineUri", R"("https://depot.example/b2.iso")"},
        {Appliance, "ApplianceUri", R"("https://appliance.example")"},
        {Appliance, "EnableOmbrixQueuedUpdates", "false"},
        {Appliance, "InstallState",
         R"({"AdditionalMessageIDs":[{"MessageID":"NUV.6.6.0.StageStarted"}],)"
         R"("InstallOrStageOccurredViaMode":"StagedInAutoMode","MessageID":"NUV.6.6.0.Staged","State":"Pending"})"},
        {Appliance, "InstallSchedule",
         R"({"DateTime":"2026-02-01T00:00:00Z","ScheduleOptions":"StageAlongWithDeploy"})"},
        {Inventory, "HasFailedDependencies", "true"},
        {Inventory, "FailedDependencyComponents", R"([{"ComponentName":"nic"}])"},
        {Inventory, "FailedDependencyVerificationFailedComponents", R"([{"ComponentName":"raid"}])"},
        {Inventory, "FailedComponents", R"(["bios"])"},
        {Inventory, "NodeStatus", R"("ReadyToDeploy")"},
        {Inventory, "TotalStageTimeInSecs", "95"},
        {Inventory, "BundleVersion", R"("2026.01")"},
    };
    CJsonInterface& st = store();
    // The first round writes each page as built in memory, the second sends it through JSON first.
    // Kinds can change on that way, for instance when an empty list loses the kind of its
    // elements.
    for (const bool fromController : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.member) + (fromController ? " (from the controller)" : ""));
            Json::Value value;
            // A row holds a bare JSON value such as true or a list. Wrapping it as {"v":true}
            // gives the parser an object, and the value is then taken back out of it.
            ASSERT_TRUE(CHIntentJson::parseJsonText(QStringLiteral("{\"v\":%1}").arg(q(row.value)), value));
            value = value["v"];
            // The casts give the branches of the conditional one common pointer type; pointers to
            // four different classes would not combine by themselves.
            HSharedPtr page(row.document == Settings    ? static_cast<CHIntent*>(new CNUVSettingsData())
                            : row.document == Program   ? static_cast<CHIntent*>(new CNUVData())
                            : row.document == Appliance ? static_cast<CHIntent*>(new CTQData())
                                                        : static_cast<CHIntent*>(new CSystemInventory()));
            // The document holds the default first, so that a dropped member shows.
            if (row.document == Settings) {
                // The null etag makes this a write of the program's own, which is accepted in any
                // state and raises the synced flag. The controller write further down needs that
                // flag.
                ASSERT_EQ(st.setNUVSettingsData(CZQToolsSettingsNS(*page), QString()), 0);
            } else if (row.document == Program) {
                ASSERT_EQ(st.setNUVData(CZQToolsNS(*page), QString()), 0);
            } else if (row.document == Appliance) {
                ASSERT_EQ(st.setTQData(*page, QString()), 0);
            }
            // Removes the default before the row's value is copied in, so the member takes the
            // kind and value of the row and nothing is left of the old one.
            page->removeMember(q(row.member));
            const HSharedPtr member =
                CHIntentJson::parseJson(QStringLiteral("{\"%1\":%2}").arg(q(row.member), q(row.value)));
            ASSERT_FALSE(member.isNull());
            (void)member->copyMembersTo(*page, QStringList());
            if (fromController) {
                // Writes the page out as JSON and reads it back, which yields a plain page with
                // the kinds the parser chooses and not those the constructor gave.
                page = CHIntentJson::parseJson(CHIntentJson::toJson(page));
                ASSERT_FALSE(page.isNull());
            }
            CHIntent readBack;
            if (row.document == Settings) {
                // The controller round passes an empty etag, which is not null and so goes through
                // the conflict check. It is accepted because the preceding default write left the
                // flag true.
                ASSERT_EQ(st.setNUVSettingsData(CZQToolsSettingsNS(*page), fromController ? q("") : QString()), 0);
                CZQToolsSettingsNS settings;
                st.getNUVSettingsData(settings);
                readBack.assign(settings);
            } else if (row.document == Program) {
                ASSERT_EQ(st.setNUVData(CZQToolsNS(*page), fromController ? q("") : QString()), 0);
                CZQToolsNS program;
                st.getNUVData(program);
                readBack.assign(program);
            } else if (row.document == Appliance) {
                ASSERT_EQ(st.setTQData(*page, fromController ? q("") : QString()), 0);
                COperatingSystemSettingsNS appliance;
                st.getTQData(appliance);
                readBack.assign(appliance);
            } else {
                // The inventory write takes no etag and is not preceded by a default page, so
                // there is no conflict check in this branch.
                ASSERT_EQ(st.setSystemInventory(*page), 0);
                ASSERT_EQ(st.getSystemInventory(readBack), 0);
            }
            Json::Value stored;
            ASSERT_TRUE(CHIntentJson::parseJsonText(CHIntentJson::toJson(readBack), stored));
            // Compares parsed values and not text, so the order of members and the spacing in the
            // file don't matter.
            EXPECT_EQ(stored[row.member], value) << s(CHIntentJson::toJson(readBack));
        }
    }
}

// A page value whose kind differs from the stored one is skipped, and the rest of the page is
// still written with result 0. The log is the place where the skipped member is named.
TEST_F(LocalStore, PageValuesOfAnotherKindLeaveTheStoredOnes)
{
    CJsonInterface& st = store();
    // Gives the members known values first, so that a kept value can be told from one the page
    // brought.
    st.setBool(kSettings, q("DirectDeploy"), false);
    st.setBool(kSettings, q("RebootAllowed"), false);
    st.setInt(kSettings, q("StageRetryCount"), 3);
    st.setString(kSettings, q("UriBaselineVersion"), q("2024.05"));
    // As a controller page reads from JSON: null is the text "null", other kinds keep theirs.
    CZQToolsSettingsNS settings = settingsPage();
    struct Row
    {
        const char* name;
        QVariant value;
    } rows[] = {{"DirectDeploy", q("null")},
                {"RebootAllowed", q("null")},
                {"StageRetryCount", q("three")},
                {"UriBaselineVersion", 7LL},
                {"SaveLogs", true}};
    // Uses the setter that fits the kind of the value, because the kind on the page is what is
    // being tested: a text for a bool, a text for a number, a number for a text, and one bool that
    // fits.
    for (const Row& row : rows) {
        // Removes the member first, so that the setter creates it with the new kind and does not
        // meet the old one.
        settings.removeMember(q(row.name));
        if (row.value.userType() == QMetaType::QString) {
            settings.setString(q(row.name), row.value.toString());
        } else if (row.value.userType() == QMetaType::LongLong) {
            settings.setLongLong(q(row.name), row.value.toLongLong());
        } else {
            settings.setBool(q(row.name), row.value.toBool());
        }
    }
    ASSERT_EQ(st.setNUVSettingsData(settings, QString()), 0);
    const HSharedPtr stored = onDisk("CNUVSettingsData");
    bool found = false;
    EXPECT_FALSE(stored->getBool(q("DirectDeploy"), found));
    EXPECT_FALSE(stored->getBool(q("RebootAllowed"), found));
    EXPECT_EQ(stored->getLongLong(q("StageRetryCount"), found), 3);
    EXPECT_EQ(s(text(stored, "UriBaselineVersion")), "2024.05");
    EXPECT_TRUE(stored->getBool(q("SaveLogs"), found)) << "a value of its own kind is copied";
    EXPECT_TRUE(logged("Property DirectDeploy holds a QString where a bool belongs: the stored value stays"));
}

// An empty list in JSON says nothing about its elements, so it reads back as a text list. The test
// makes sure that object lists can still be stored over it, read from it and cleared again.
TEST_F(LocalStore, ObjectListsSurviveTheRoundTrip)
{
    CJsonInterface& st = store();
    // Stored empty once, the member reads back as an empty text list.
    st.ensureInitialised(kSettings);
    EXPECT_NE(nuvtest::readFile(documentFile("CNUVSettingsData")).find("\"InstallSet\":[]"), std::string::npos);

    HSharedPtr component(new CHIntent(q("InstallSet")));
    component->setString(q("InstallComponent"), q("fw-1.zip"));
    ASSERT_EQ(st.setObjectList(kSettings, q("InstallSet"), HIntentList{component}), 0);
    HIntentList read = st.getObjectList(kSettings, q("InstallSet"));
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(s(text(read.first(), "InstallComponent")), "fw-1.zip");

    // A whole settings page with an install set, and later an empty one.
    CZQToolsSettingsNS page = settingsPage();
    HSharedPtr second(new CHIntent(q("InstallSet")));
    second->setString(q("InstallComponent"), q("drv-2.zip"));
    // The first element was already stored by the single-property write. Two elements afterwards,
    // and not three, show that the page's list replaces the stored one and is not appended to it.
    page.setObjectList(q("InstallSet"), HIntentList{component, second}, true);
    ASSERT_EQ(st.setNUVSettingsData(page, QString()), 0);
    EXPECT_EQ(st.getObjectList(kSettings, q("InstallSet")).size(), 2);
    const HSharedPtr fromController = CHIntentJson::parseJson(CHIntentJson::toJson(settingsPage()));
    // Makes sure the page really has the awkward kind. Without it the next write would test an
    // ordinary object list and prove nothing.
    ASSERT_EQ(fromController->memberType(q("InstallSet")), QMetaType::QStringList);
    ASSERT_EQ(st.setNUVSettingsData(CZQToolsSettingsNS(*fromController), QString()), 0);
    // A text list where objects are expected counts as a mismatch of kind elsewhere, but an empty
    // one must clear the stored list. If it were skipped, the two components from before would
    // remain.
    EXPECT_TRUE(st.getObjectList(kSettings, q("InstallSet")).isEmpty());
    EXPECT_NE(nuvtest::readFile(documentFile("CNUVSettingsData")).find("\"InstallSet\":[]"), std::string::npos);

    // Message ids go in after an empty list and are cleared again.
    HSharedPtr message(new CHIntent(q("AdditionalMessageIDs")));
    message->setString(q("MessageID"), q("NUV.6.6.0.Success"));
    ASSERT_EQ(st.setObjectList(kSettings, q("AdditionalMessageIDs"), HIntentList{message}), 0);
    EXPECT_EQ(st.getObjectList(kSettings, q("AdditionalMessageIDs")).size(), 1);
    // A list of another kind, written by someone else, is replaced as well.
    nuvtest::writeFile(documentFile("CNUVSettingsData"), R"({"AdditionalMessageIDs":["a","b"],"isWriteSynced":true})");
    // The stored list holds plain texts, and it must neither block the write nor be mixed with the
    // new object: exactly one element is expected.
    ASSERT_EQ(st.setObjectList(kSettings, q("AdditionalMessageIDs"), HIntentList{message}), 0);
    EXPECT_EQ(st.getObjectList(kSettings, q("AdditionalMessageIDs")).size(), 1);
    // Text lists that came back as numbers are text lists again.
    nuvtest::writeFile(documentFile("CNUVData"), R"({"Capabilities":[1,2]})");
    EXPECT_EQ(st.getStringList(kNUVData, q("Capabilities")), (QStringList{q("1"), q("2")}));
}

// Children of the settings page are merged and never come back null here, while the appliance
// document hands out null for a child it lacks.
TEST_F(LocalStore, ChildObjectsOfTheSettingsPage)
{
    CJsonInterface& st = store();
    st.ensureInitialised(kSettings);
    const HSharedPtr reboot = st.getChildObject(kSettings, q("RebootOptions"));
    ASSERT_FALSE(reboot.isNull());
    EXPECT_EQ(s(reboot->className()), "RebootOptions");
    EXPECT_EQ(s(text(reboot, "Action")), "IfNeeded");
    EXPECT_EQ(s(text(reboot, "RebootMessage")), "Rebooting this server");
    bool found = false;
    EXPECT_EQ(reboot->getLongLong(q("DelaySeconds"), found), 60);

    // A changed copy goes back; what it lacks keeps its stored value.
    HSharedPtr schedule = st.getChildObject(kSettings, q("Schedule"));
    schedule->setInt(q("Recurrence"), 3);
    ASSERT_EQ(st.setChildObject(kSettings, q("Schedule"), schedule), 0);
    schedule = st.getChildObject(kSettings, q("Schedule"));
    schedule->setString(q("ScheduleStatus"), q("Waiting"));
    // Takes Recurrence off the copy only. The stored 3 from the previous write must survive, which
    // shows that the child is merged and not replaced.
    schedule->removeMember(q("Recurrence"));
    ASSERT_EQ(st.setChildObject(kSettings, q("Schedule"), schedule), 0);
    const HSharedPtr stored = child(onDisk("CNUVSettingsData"), "Schedule");
    EXPECT_EQ(s(text(stored, "ScheduleStatus")), "Waiting");
    EXPECT_EQ(stored->getLongLong(q("Recurrence"), found), 3);
    EXPECT_TRUE(stored->hasMember(q("ScheduleOptions")));

    // Without its first property the given object is not a schedule.
    HSharedPtr noDate(new CHIntent(q("Schedule")));
    noDate->setString(q("ScheduleStatus"), q("Missed"));
    const std::string before = s(CHIntentJson::toJson(child(onDisk("CNUVSettingsData"), "Schedule")));
    // The result is 0 although nothing is stored. Someone who builds a schedule from scratch gets
    // no sign of that, so starting from the stored child is the dependable way.
    EXPECT_EQ(st.setChildObject(kSettings, q("Schedule"), noDate), 0);
    EXPECT_EQ(s(CHIntentJson::toJson(child(onDisk("CNUVSettingsData"), "Schedule"))), before);

    // A missing child is started afresh and named after the member.
    nuvtest::writeFile(documentFile("CNUVSettingsData"), R"({"RequestStatus":"Idle"})");
    // The file no longer has this child, yet the answer is an empty object named after the member
    // and not null. Callers can fill it and write it back, but have to look at its members to
    // learn that nothing was stored.
    const HSharedPtr none = st.getChildObject(kSettings, q("RebootOptions"));
    ASSERT_FALSE(none.isNull());
    EXPECT_EQ(s(none->className()), "RebootOptions");
    EXPECT_TRUE(none->memberNames().isEmpty());
    // Reuses the copy read at the start of the test. It is independent of the file, which has been
    // overwritten since, and its complete set of members makes it acceptable as a new child.
    ASSERT_EQ(st.setChildObject(kSettings, q("RebootOptions"), reboot), 0);
    EXPECT_TRUE(logged("rebootPtr is null"));
    EXPECT_EQ(s(text(child(onDisk("CNUVSettingsData"), "RebootOptions"), "Action")), "IfNeeded");
    EXPECT_TRUE(st.getChildObject(kSettings, q("Unknown"))->memberNames().isEmpty());

    // Other documents store and hand out the child itself.
    HSharedPtr state(new CHIntent(q("InstallState")));
    state->setString(q("State"), q("Pending"));
    ASSERT_EQ(st.setChildObject(kTQData, q("InstallState"), state), 0);
    EXPECT_EQ(s(text(st.getChildObject(kTQData, q("InstallState")), "State")), "Pending");
    // For the appliance document a missing child is null, so code that works on both documents has
    // to check the pointer.
    EXPECT_TRUE(st.getChildObject(kTQData, q("Nothing")).isNull());
}

TEST_F(LocalStore, WholePageReads)
{
    CJsonInterface& st = store();
    CZQToolsNS status;
    status.setString(q("Sentinel"), q("unchanged"));
    // A whole-page read does not set the document up. With no file there it logs the failure and
    // leaves the caller's object as it was, which the sentinel shows.
    st.getNUVData(status);
    EXPECT_TRUE(logged("Could not get the ZQ Tools values from DB"));
    bool found = false;
    EXPECT_EQ(s(status.getString(q("Sentinel"), found)), "unchanged");

    st.ensureInitialised(kNUVData);
    st.ensureInitialised(kSettings);
    st.ensureInitialised(kTQData);
    st.getNUVData(status);
    // A successful read replaces the content of the target and does not merge into it: the member
    // set before the call is gone.
    EXPECT_FALSE(status.hasMember(q("Sentinel")));
    EXPECT_EQ(s(status.getString(q("ID"), found)), "ZQNUV");
    CZQToolsSettingsNS settings;
    st.getNUVSettingsData(settings);
    // The file holds InstallSet as an empty list without a kind, but this read gives it back as an
    // object list, so callers can handle it as one without checking first.
    EXPECT_EQ(settings.memberType(q("InstallSet")), CHIntent::hIntentListTypeId());
    COperatingSystemSettingsNS appliance;
    st.getTQData(appliance);
    EXPECT_TRUE(appliance.hasMember(q("InstallState")));
}

TEST_F(LocalStore, InventoryDocument)
{
    CJsonInterface& st = store();
    // Starts with a value of its own, so that a read that left the target alone could be told from
    // one that filled it.
    CHIntent target;
    target.setString(q("NodeStatus"), q("before"));
    // The default document holds single records: no lists yet.
    EXPECT_EQ(st.getSystemInventory(target), 0);
    bool found = false;
    // The read succeeds on the default document, but asking it for the component list gives
    // nothing.
    EXPECT_TRUE(target.getObjectList(q("ComponentInventory"), found).isEmpty());
    EXPECT_EQ(s(target.getString(q("NodeStatus"), found)), "");

    CHIntent page;
    HSharedPtr component(new CHIntent(q("ComponentInventory")));
    component->setString(q("ComponentFileName"), q("fw.zip"));
    // The same object is put in twice. Two elements are expected back, so entries are not merged
    // when they are equal.
    page.setObjectList(q("ComponentInventory"), HIntentList{component, component}, false);
    page.setString(q("NodeStatus"), q("ReadyToDeploy"));
    page.setInt(q("ComponentCount"), 2);
    EXPECT_EQ(st.setSystemInventory(page), 0);
    CHIntent filled;
    EXPECT_EQ(st.getSystemInventory(filled), 0);
    EXPECT_EQ(filled.getObjectList(q("ComponentInventory"), found).size(), 2);
    EXPECT_EQ(s(filled.getString(q("NodeStatus"), found)), "ReadyToDeploy");
    EXPECT_EQ(filled.getLongLong(q("ComponentCount"), found), 2);
    // Unlike the status and settings pages, the inventory is taken over as a whole: nothing of the
    // default document may show through where the page had no such member.
    EXPECT_FALSE(filled.hasMember(q("FirmwareComponentCount"))) << "the written page had none";

    // Every member comes back, so that a reader who writes the record back loses none.
    page.setString(q("DeployStartTime"), q("20261227101500"));
    page.setBool(q("HasFailedDependencies"), true);
    page.setStringList(q("Names"), QStringList{q("a"), q("b")});
    EXPECT_EQ(st.setSystemInventory(page), 0);
    CHIntent whole;
    EXPECT_EQ(st.getSystemInventory(whole), 0);
    EXPECT_EQ(s(whole.getString(q("DeployStartTime"), found)), "20261227101500");
    // Checks found as well, since the read has to deliver the member itself and not just a value.
    EXPECT_TRUE(whole.getBool(q("HasFailedDependencies"), found) && found);
    EXPECT_EQ(whole.getStringList(q("Names"), found).size(), 2);

    CHIntent noInventory;
    noInventory.setString(q("NodeStatus"), q("x"));
    // The result of this write is not checked. What counts is the document it leaves, which has a
    // NodeStatus but no component list.
    st.setSystemInventory(noInventory);
    CHIntent untouched;
    // Without a component list the read answers 1 and puts nothing into the target, not even the
    // NodeStatus that was written. Callers must look at the result before they use the record.
    EXPECT_EQ(st.getSystemInventory(untouched), 1);
    EXPECT_TRUE(untouched.memberNames().isEmpty());
}
