// Our own folder dialog's rules: which folder accept takes, what a typed path means, and
// making a new folder. Each case answers a real FolderChooser request.
#include "support/temp_dir.h"
#include "ui/services/folder_browser.h"
#include "ui/services/folder_chooser.h"
#include "ui/services/folder_paths.h"
#include "ui/services/portal_folder_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>

namespace tavik {
namespace {

// A folder as the report saw it: sub-folders listed before a file, one of them named so
// it sorts first, and a folder holding a file named like a folder.
struct Corpus {
    // Declared before `root`, which is built from it: members are initialised in declaration
    // order, so the temporary folder already exists when `root` is computed.
    test::TempDir dir;
    QString root = dir.file(QStringLiteral("corpus"));

    Corpus()
    {
        // mkpath also makes `root` itself as a parent. ".cache" is the hidden entry, and "hostile"
        // gets no sub-folder of its own, so a selection inside it has no folder row to land on.
        for (const char* sub : { "camera", "scans", "hostile", ".cache" })
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        // Opening a QFile for writing creates an empty file, and the QFile closes it when it goes
        // out of scope; the EXPECT makes a failed creation show up as a failure.
        for (const char* file : { "a.jpg", "hostile/folder.jpg" }) {
            QFile f(root + QLatin1Char('/') + QLatin1String(file));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // Joins with a plain '/' and no normalising, so the expected paths compare exactly against
    // what the browser and chooser hand back.
    QString path(const char* sub) const { return root + QLatin1Char('/') + QLatin1String(sub); }
};

// One pending request on the shared chooser; `chosen` is what reached the caller.
struct Request {
    // Stays nullopt until the callback runs, which tells a refused or pending request apart from
    // an answered one.
    std::optional<QString> chosen;

    // The shared chooser is reset for every request, with an empty responder and the portal
    // switched off, so that the FolderBrowser built next is the one that answers.
    explicit Request(FolderChooser::Options options = {})
    {
        FolderChooser& chooser = FolderChooser::shared();
        chooser.setResponder({});
        chooser.setPortalEnabled(false);
        // The callback captures `this`, so the request must not outlive this object; the
        // destructor cancels it for that reason.
        chooser.choose(std::move(options), [this](const QUrl& url) { chosen = url.toLocalFile(); });
    }
    // Cases that are refused leave the request pending; cancelling here keeps it from reaching
    // into the next case's Request.
    ~Request() { FolderChooser::shared().cancel(); }
};

TEST(FolderBrowser, AcceptTakesTheShownFolderUnlessASubFolderIsSelected)
{
    Corpus corpus;
    const struct {
        const char* name;
        std::function<void(FolderBrowser&)> act;
        // The empty string is mapped to `corpus.root` when the expected path is built below.
        const char* chosen; // relative to the corpus; "" is the corpus itself
    } cases[] = {
        { "nothing touched", [](FolderBrowser&) {}, "" },
        { "a click on a sub-folder", [](FolderBrowser& b) { b.select(b.entries()->rowOf(b.folder() + "/scans")); },
            "scans" },
        { "the arrow keys", [](FolderBrowser& b) { b.moveSelection(1); }, "camera" },
        { "selection cleared again",
            [](FolderBrowser& b) {
                // From no selection, moveSelection(1) lands on the first row, "camera", as the
                // arrow-key case shows; clearing it sends accept back to the shown folder.
                b.moveSelection(1);
                b.clearSelection();
            },
            "" },
        { "a file row cannot be selected",
            [](FolderBrowser& b) { b.select(b.entries()->rowOf(b.folder() + "/a.jpg")); }, "" },
        { "inside a folder that holds only a file",
            [](FolderBrowser& b) { b.enter(b.entries()->rowOf(b.folder() + "/hostile")); }, "hostile" },
        { "Return with nothing selected",
            [](FolderBrowser& b) {
                b.enter(b.entries()->rowOf(b.folder() + "/hostile"));
                b.moveSelection(1); // only a file there: nothing to select
                // Return with no selection answers at once with the shown folder, so accept is not
                // called for this case.
                EXPECT_TRUE(b.activate());
            },
            "hostile" },
        { "up and into another",
            [](FolderBrowser& b) {
                // After goUp the shown folder is the corpus again, so the row for "scans" is
                // looked up from the new listing.
                b.enter(b.entries()->rowOf(b.folder() + "/camera"));
                b.goUp();
                b.enter(b.entries()->rowOf(b.folder() + "/scans"));
            },
            "scans" },
    };
    // The corpus is shared by every case, and no case changes the disk; each case gets a fresh
    // request and browser.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        FolderBrowser browser;
        browser.start(corpus.root);
        EXPECT_EQ(browser.folder(), corpus.root);
        EXPECT_EQ(browser.selectedRow(), -1);
        c.act(browser);
        // Some actions answer the request themselves, so accept only runs when nothing has reached
        // the caller yet.
        if (!request.chosen) {
            EXPECT_TRUE(browser.accept());
        }
        const QString expected = *c.chosen ? corpus.path(c.chosen) : corpus.root;
        // value_or gives a readable "(none)" in the failure message when nothing was answered.
        EXPECT_EQ(request.chosen.value_or(QStringLiteral("(none)")), expected);
    }
}

TEST(FolderBrowser, ListsFoldersFirstAndHiddenOnlyWhenAsked)
{
    Corpus corpus;
    Request request;
    FolderBrowser browser;
    browser.start(corpus.root);
    QStringList names;
    for (int row = 0; row < browser.entries()->rowCount(); ++row)
        names << browser.entries()->at(row)->name;
    // Folders come first in name order, then files, and ".cache" is missing while hidden entries
    // are off.
    EXPECT_EQ(names, (QStringList { "camera", "hostile", "scans", "a.jpg" }));
    // Row 2 is "scans" in the order checked just above.
    browser.select(2);
    // Showing hidden entries puts ".cache" at row 0 and moves every other row down by one.
    browser.setShowHidden(true);
    EXPECT_EQ(browser.entries()->at(0)->name, ".cache");
    EXPECT_EQ(browser.chosenFolder(), corpus.path("scans")); // the selection follows its row
}

TEST(FolderBrowser, TypedPathChoosesOnlyAnExistingFolder)
{
    Corpus corpus;
    const struct {
        const char* name;
        QString typed;
        std::optional<QString> chosen; // none: refused, the dialog stays
        QString problem;
    } cases[] = {
        { "absolute path", corpus.root, corpus.root, {} },
        { "trailing slash and blanks", "  " + corpus.root + "/ ", corpus.root, {} },
        { "relative to the shown folder", "scans", corpus.path("scans"), {} },
        { "parent step", "scans/../camera", corpus.path("camera"), {} },
        { "a file", corpus.path("hostile/folder.jpg"), std::nullopt,
            corpus.path("hostile/folder.jpg") + " is a file, not a folder." },
        { "nothing there", corpus.path("gone"), std::nullopt, "There is no folder at " + corpus.path("gone") + "." },
        { "empty", "  ", std::nullopt, "Type the path of a folder." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        FolderBrowser browser;
        browser.start(corpus.root);
        // A typed path is checked after a row is already selected.
        browser.moveSelection(1); // a selection in the list does not beat a typed path
        browser.editPath(c.typed);
        // submitPath returns whether the request was answered; a refused path returns false and
        // sets problem().
        EXPECT_EQ(browser.submitPath(), c.chosen.has_value());
        EXPECT_EQ(request.chosen, c.chosen);
        EXPECT_EQ(browser.problem(), c.problem);
        // A refused path leaves the request pending, meaning the dialog stays open; the Request
        // destructor then cancels it.
        EXPECT_EQ(FolderChooser::shared().pending(), !c.chosen.has_value());
    }
    // The accept button takes the typed path too, and a later pick in the list wins again.
    Request request;
    FolderBrowser browser;
    browser.start(corpus.root);
    browser.editPath(corpus.path("camera"));
    // Picking a row resets the path field to the shown folder, so the typed "camera" is dropped
    // and accept takes the selection.
    browser.select(browser.entries()->rowOf(corpus.path("scans")));
    EXPECT_EQ(browser.pathText(), corpus.root);
    EXPECT_TRUE(browser.accept());
    EXPECT_EQ(request.chosen, corpus.path("scans"));
}

TEST(FolderPaths, ResolvesTypedLocations)
{
    const struct {
        QString typed;
        QString resolved;
    } cases[] = {
        { "~", "/home/me" },
        { "~/Pictures/", "/home/me/Pictures" },
        { "~other", "/base/~other" },
        { "a/b", "/base/a/b" },
        { "/x//y/./z", "/x/y/z" },
        { "../up", "/up" },
        { "", "" },
    };
    // Arguments are the typed text, the shown folder and the home folder. Only a bare "~" or "~/"
    // is expanded, "~other" is taken as relative, ".." may climb above the base ("/base" plus
    // "../up" gives "/up"), and empty input stays empty.
    for (const auto& c : cases)
        EXPECT_EQ(FolderPaths::resolveTyped(c.typed, "/base", "/home/me"), c.resolved) << c.typed.toStdString();
}

TEST(FolderBrowser, NewFolderOnlyWhereAllowedNamedAndSelected)
{
    Corpus corpus;
    {
        // The second option is false here, so this request may not create folders.
        Request request({ QString(), false });
        FolderBrowser browser;
        browser.start(corpus.root);
        // Where creation is not allowed, startNewFolder does not enter naming, createFolder
        // refuses, and nothing is made on disk.
        EXPECT_FALSE(browser.canCreate());
        browser.startNewFolder();
        EXPECT_FALSE(browser.naming());
        EXPECT_FALSE(browser.createFolder(QStringLiteral("x")));
        EXPECT_FALSE(QFileInfo::exists(corpus.path("x")));
    }
    Request request({ QStringLiteral("Use as destination"), true });
    FolderBrowser browser;
    browser.start(corpus.root);
    EXPECT_EQ(browser.acceptText(), QStringLiteral("Use as destination"));
    browser.startNewFolder();
    EXPECT_TRUE(browser.naming());
    EXPECT_EQ(browser.suggestedName(), QStringLiteral("New folder"));
    const struct {
        QString name;
        QString problem;
    } refused[] = {
        { "   ", "Type a name for the new folder." },
        { "a/b", "A folder name cannot contain \"/\"." },
        { "..", "\"..\" cannot be a folder name." },
        { "camera", "\"camera\" already exists here." },
        { "a.jpg", "\"a.jpg\" already exists here." },
    };
    // Each refused name sets its own problem and keeps naming open. Blank names are refused, and
    // so is any name already taken here, by a folder or by a file.
    for (const auto& r : refused) {
        EXPECT_FALSE(browser.createFolder(r.name));
        EXPECT_EQ(browser.problem(), r.problem);
        EXPECT_TRUE(browser.naming());
    }
    // The name is trimmed before the folder is made. The new folder becomes the selection and the
    // problem text is cleared.
    EXPECT_TRUE(browser.createFolder(QStringLiteral(" Organized ")));
    EXPECT_TRUE(QFileInfo(corpus.path("Organized")).isDir());
    EXPECT_FALSE(browser.naming());
    EXPECT_EQ(browser.problem(), QString());
    EXPECT_EQ(browser.chosenFolder(), corpus.path("Organized"));
    browser.startNewFolder();
    // This makes "New folder", so the next suggestion counts up to "New folder 2".
    EXPECT_TRUE(browser.createFolder(browser.suggestedName()));
    browser.startNewFolder();
    EXPECT_EQ(browser.suggestedName(), QStringLiteral("New folder 2"));
    // After naming is cancelled, accept takes the selection, which is still the folder made last.
    browser.cancelNewFolder();
    EXPECT_TRUE(browser.accept());
    EXPECT_EQ(request.chosen, corpus.path("New folder"));
}

TEST(FolderBrowser, MakingAFolderCanFail)
{
    // The shown folder was replaced by a file meanwhile: the system's reason is shown.
    Corpus corpus;
    QString error;
    // On failure makeFolder returns an empty path and writes its reason, which begins with the
    // folder's name, into `error`.
    EXPECT_TRUE(FolderPaths::makeFolder(corpus.path("a.jpg"), QStringLiteral("new"), &error).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not make \"new\": "))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(corpus.path("a.jpg/new")));
}

TEST(FolderChooser, AnswerTakesOnlyAnExistingFolder)
{
    Corpus corpus;
    const struct {
        QString path;
        bool taken;
    } cases[] = {
        { corpus.root, true },
        { corpus.path("a.jpg"), false },
        { corpus.path("gone"), false },
    };
    for (const auto& c : cases) {
        Request request;
        // An answer ends the request either way, but the callback runs only for an existing
        // folder; a file or a missing path is dropped without a call.
        FolderChooser::shared().answer(QUrl::fromLocalFile(c.path));
        EXPECT_FALSE(FolderChooser::shared().pending());
        EXPECT_EQ(request.chosen.has_value(), c.taken) << c.path.toStdString();
    }
}

TEST(FolderBrowser, OpensAtTheFolderLastChosenForItsPurpose)
{
    using P = FolderChooser::Purpose;
    Corpus corpus;
    FolderChooser& chooser = FolderChooser::shared();
    // Chosen folders are remembered across requests, so the test starts from none and clears them
    // again at the end.
    chooser.forgetChosen();
    // start() with no folder opens where the purpose last chose, or at the home folder when
    // nothing is remembered.
    const auto opensAt = [](P purpose) {
        Request request({ QString(), false, purpose });
        FolderBrowser browser;
        browser.start();
        return browser.folder();
    };
    {
        // A source chosen by typing its path while the dialog shows a sub-folder.
        Request request;
        FolderBrowser browser;
        browser.start(corpus.path("scans"));
        browser.editPath(corpus.path("camera"));
        ASSERT_TRUE(browser.submitPath());
        EXPECT_EQ(request.chosen, corpus.path("camera"));
    }
    EXPECT_EQ(opensAt(P::Source), corpus.path("camera"));
    // Destination has nothing remembered yet, so it opens at the home folder.
    EXPECT_EQ(opensAt(P::Destination), QDir::homePath());
    {
        // Looking elsewhere and cancelling changes nothing.
        Request request({ QString(), true, P::Destination });
        FolderBrowser browser;
        browser.start(corpus.path("hostile"));
        // Cancelling records nothing, even though another folder was being shown.
        browser.cancel();
    }
    EXPECT_EQ(opensAt(P::Destination), QDir::homePath());
    {
        Request request({ QString(), true, P::Destination });
        FolderBrowser browser;
        browser.start(corpus.root);
        browser.select(browser.entries()->rowOf(corpus.path("scans")));
        // Accept records "scans" for Destination only; the Source memory is left as it was.
        ASSERT_TRUE(browser.accept());
    }
    EXPECT_EQ(opensAt(P::Destination), corpus.path("scans"));
    EXPECT_EQ(opensAt(P::Source), corpus.path("camera"));
    // A chosen folder that is gone: the home folder again.
    QDir(corpus.path("camera")).removeRecursively();
    EXPECT_EQ(opensAt(P::Source), QDir::homePath());
    chooser.forgetChosen();
}

// Where the request may create folders (a destination), a typed folder that is not there
// is made with its parents; one that cannot be made says why and nothing is answered. The
// request's own check comes first: a folder it refuses, typed or there, is neither made
// nor answered, and its reason shows.
TEST(FolderBrowser, ATypedDestinationIsMadeOrSaysWhyItCannotBe)
{
    Corpus corpus;
    const QString deep = corpus.path("new/deeper");
    const QString blocked = corpus.path("a.jpg/Organized");
    const QString scans = corpus.path("scans");
    // A Check returns a reason to refuse a folder, or nullopt to let it through; here it refuses
    // "scans" and anything below it.
    const FolderChooser::Check insideScans = [scans](const QString& folder) -> std::optional<QString> {
        if (folder == scans || folder.startsWith(scans + u'/'))
            return QStringLiteral("inside the scans");
        return std::nullopt;
    };
    const struct {
        const char* name;
        bool canCreate;
        QString typed;
        std::optional<QString> chosen;
        QString problem;
    } cases[] = {
        { "made", true, deep, deep, {} },
        { "under a file", true, blocked, std::nullopt,
            QStringLiteral("Tavik cannot create %1: Not a directory").arg(blocked) },
        { "not where no folder may be made", false, corpus.path("other"), std::nullopt,
            "There is no folder at " + corpus.path("other") + "." },
        { "refused by the check before it is made", true, scans + "/Sorted/Out", std::nullopt,
            QStringLiteral("inside the scans") },
        { "refused by the check, though there", true, scans, std::nullopt, QStringLiteral("inside the scans") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fourth option is the check, which runs before any folder is made.
        Request request({ QString(), c.canCreate, FolderChooser::Destination, insideScans });
        FolderBrowser browser;
        browser.start(corpus.root);
        browser.editPath(c.typed);
        EXPECT_EQ(browser.submitPath(), c.chosen.has_value());
        EXPECT_EQ(request.chosen, c.chosen);
        EXPECT_EQ(browser.problem(), c.problem);
        // "scans" exists but is refused, so for it being a folder says nothing about whether it
        // was answered.
        if (c.typed != scans) {
            // For every other case, the typed folder exists afterwards exactly when it was
            // answered, which shows that refused paths were not made.
            EXPECT_EQ(QFileInfo(c.typed).isDir(), c.chosen.has_value());
        }
    }
    // The check refused "Sorted/Out" before anything was made, so not even its parent was created.
    EXPECT_FALSE(QFileInfo::exists(scans + "/Sorted"));
    FolderChooser::shared().forgetChosen();
}

// The folder last chosen for each purpose is kept in the preferences: a chooser of a later
// run of the program opens there.
TEST(FolderChooser, TheLastChosenFolderOutlivesTheProgram)
{
    Corpus corpus;
    FolderChooser::shared().forgetChosen();
    {
        // Two separate chooser instances, the first one gone before the second is built; answer is
        // called directly, without any browser.
        FolderChooser earlier;
        earlier.setPortalEnabled(false);
        earlier.choose({ QString(), true, FolderChooser::Destination }, [](const QUrl&) {});
        earlier.answer(QUrl::fromLocalFile(corpus.path("scans")));
        earlier.choose({ QString(), false, FolderChooser::Source }, [](const QUrl&) {});
        earlier.answer(QUrl::fromLocalFile(corpus.path("camera")));
    }
    FolderChooser later;
    later.setPortalEnabled(false);
    later.choose({ QString(), true, FolderChooser::Destination }, [](const QUrl&) {});
    // startFolder is the folder the later instance would open at for the pending request.
    EXPECT_EQ(later.startFolder(), corpus.path("scans"));
    // Each request is cancelled before the next choose on the same chooser.
    later.cancel();
    later.choose({ QString(), false, FolderChooser::Source }, [](const QUrl&) {});
    EXPECT_EQ(later.startFolder(), corpus.path("camera"));
    later.cancel();
    FolderChooser::shared().forgetChosen();
}

TEST(FolderPortal, AsksTheDesktopToOpenWhereOurDialogWould)
{
    PortalFolderDialog::Request request { FolderChooser::title(), QString(), QString() };
    // With an empty start folder the "current_folder" option is left out, not sent empty.
    EXPECT_FALSE(PortalFolderDialog::options(request, QStringLiteral("t")).contains("current_folder"));
    // Non-ASCII characters and spaces check that the path goes through the file system's encoding
    // and not through plain text.
    request.startFolder = QStringLiteral("/srv/photos/2019 Sommer \u00e9t\u00e9");
    const QVariant folder = PortalFolderDialog::options(request, QStringLiteral("t")).value("current_folder");
    // The portal takes a NUL-terminated byte string ("ay") in the file system's encoding.
    ASSERT_EQ(folder.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(folder.toByteArray(), QFile::encodeName(request.startFolder) + '\0');
}

} // namespace
} // namespace tavik
