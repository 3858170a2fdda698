// SPDX-License-Identifier: GPL-3.0-or-later
// Faults after the composite was published: its folder flush, and the receipt's write, flush,
// rename and folder flush. The composite must stay, the message must say where it is, and no
// receipt may name a file that is not there.

#include <cerrno>
#include <optional>

#include "fault_fixtures.h"
#include "output/file_system.h"

namespace Reliability {
namespace {

using FileSystem::Call;

class ReceiptFaults : public SaveJob {
  protected:
    // The nth call of kind, counted over a clean save, that the step named by its place makes:
    // fsyncs go encoded file, composite folder, receipt file, receipt folder.
    int nthOfCleanSave(Call kind, int fromEnd) {
        const Tree before = snapshotOf(root());
        int calls = 0;
        {
            FileSystem::Faults faults;
            const Outcome outcome = run(snapshot(OutputFormat::tiff, true));
            EXPECT_TRUE(outcome.published) << outcome.message;
            calls = faults.count(kind);
            fs::remove(*outcome.published);
        }
        fs::remove(receipt());
        EXPECT_EQ(snapshotOf(root()).size(), before.size());
        return calls - fromEnd;
    }

    std::string savedMessage(const fs::path& published) const {
        return "The composite was saved to " + published.string() +
               ". Lightroom could not receive its path. Import the file manually.";
    }
    std::string unconfirmedMessage(const fs::path& published, int error) const {
        return "The composite was saved to " + published.string() +
               ", but the disk did not confirm that it is stored (" + causeOf(error) +
               "). Lightroom could not receive its path. Check the file, then import it "
               "manually.";
    }

    // The composite is in place, complete, and the one new file; the receipt, if there is one,
    // names a file that exists.
    void expectSavedButNotHandedOff(const Outcome& outcome, const Tree& before,
                                    const std::string& expectedBytes,
                                    std::optional<int> unconfirmed = std::nullopt) {
        const fs::path published = output() / "IMG_0042-Tessary-2.tif";
        EXPECT_FALSE(outcome.published) << "reported as a complete success";
        EXPECT_EQ(outcome.message, unconfirmed ? unconfirmedMessage(published, *unconfirmed)
                                               : savedMessage(published));
        ASSERT_TRUE(fs::exists(published)) << "the saved composite was removed";
        EXPECT_TRUE(readFile(published) == expectedBytes);
        if (fs::exists(receipt())) {
            EXPECT_TRUE(fs::exists(readFile(receipt()))) << "the receipt names a missing file";
        }
        expectUntouched(before);
        expectNoTemporaryFiles();
    }
};

TEST_F(ReceiptFaults, FailingReceiptStepsKeepTheCompositeAndSaySo) {
    const std::string expected = cleanBytes(OutputFormat::tiff);
    const struct {
        const char* step;
        Call kind;
        int fromEnd;  // 0: the last call of kind in a clean save, 1: the one before, ...
        int error;
    } cases[] = {
        {"receipt write", Call::write, 0, ENOSPC},
        {"receipt flush", Call::fsync, 1, EIO},
        // A new receipt is linked into place; a named one (no unnamed files) is renamed.
        {"receipt publication", publication() == Call::link ? Call::link : Call::rename, 0, EIO},
    };
    for (const auto& c : cases) {
        const int nth = nthOfCleanSave(c.kind, c.fromEnd);
        const Tree before = snapshotOf(root());
        Outcome outcome;
        {
            FileSystem::Faults faults;
            faults.fail(c.kind, nth, c.error);
            outcome = run(snapshot(OutputFormat::tiff, true));
        }
        SCOPED_TRACE(c.step);
        expectSavedButNotHandedOff(outcome, before, expected);
        fs::remove(output() / "IMG_0042-Tessary-2.tif");
        fs::remove(receipt());
    }
}

// The receipt was renamed into place, so the host may already hold the path; only its folder
// flush failed. Telling the user that the host could not receive it would invite a second
// import: the message says what is true.
TEST_F(ReceiptFaults, FailedReceiptFolderFlushSaysBothWereWrittenButNotConfirmed) {
    const std::string expected = cleanBytes(OutputFormat::tiff);
    const int nth = nthOfCleanSave(Call::fsync, 0);
    const Tree before = snapshotOf(root());
    Outcome outcome;
    {
        FileSystem::Faults faults;
        faults.fail(Call::fsync, nth, EIO);
        outcome = run(snapshot(OutputFormat::tiff, true));
    }
    const fs::path published = output() / "IMG_0042-Tessary-2.tif";
    EXPECT_FALSE(outcome.published) << "reported as a complete success";
    EXPECT_EQ(outcome.message, "The composite was saved to " + published.string() +
                                   " and its path was passed to Lightroom, but the disk did not "
                                   "confirm that they are stored (" +
                                   causeOf(EIO) +
                                   "). Check the file before you rely on it; do not import it "
                                   "again.");
    EXPECT_TRUE(readFile(published) == expected);
    EXPECT_EQ(readFile(receipt()), published.string());
    expectUntouched(before);
    expectNoTemporaryFiles();
}

// An earlier receipt is neither emptied nor removed when the new one cannot be written.
TEST_F(ReceiptFaults, FailedReceiptLeavesAnEarlierOneAsItWas) {
    writeFile(receipt(), (output() / "notes.txt").string());
    const Tree before = snapshotOf(root());
    FileSystem::Faults faults;
    faults.failFrom(Call::rename, 1, EACCES);
    const Outcome outcome = run(snapshot(OutputFormat::tiff, true));
    EXPECT_EQ(outcome.message, savedMessage(output() / "IMG_0042-Tessary-2.tif"));
    expectUntouched(before);
    expectNoTemporaryFiles();
}

TEST_F(ReceiptFaults, MissingReceiptFolderKeepsTheComposite) {
    fs::remove_all(receipt().parent_path());
    const Tree before = snapshotOf(root());
    const Outcome outcome = run(snapshot(OutputFormat::tiff, true));
    expectSavedButNotHandedOff(outcome, before, cleanBytes(OutputFormat::tiff));
}

// The composite's name is in its folder but the folder could not be flushed: the file stays
// (removing it could lose the only copy), the user is told where it is and that it may not be
// stored, and no receipt hands the host a name that a power cut could take away.
TEST_F(ReceiptFaults, FailedFolderFlushAfterPublicationKeepsTheCompositeAndSaysSo) {
    const std::string expected = cleanBytes(OutputFormat::tiff);
    for (bool copied : {false, true}) {
        const Tree before = snapshotOf(root());
        Outcome outcome;
        {
            std::optional<FileSystem::UnnamedRefused> named;
            if (copied) named.emplace(EOPNOTSUPP);  // the copy exists only for a named file
            FileSystem::Faults faults;
            if (copied) faults.failFrom(Call::renameExclusive, 1, EINVAL);
            // The encoded file's flush, the copy's flush when copied, then the folder's.
            faults.fail(Call::fsync, copied ? 3 : 2, EIO);
            outcome = run(snapshot(OutputFormat::tiff, true));
        }
        SCOPED_TRACE(copied ? "copied" : "renamed");
        expectSavedButNotHandedOff(outcome, before, expected, EIO);
        EXPECT_FALSE(fs::exists(receipt())) << "the host was handed a name that may not last";
        fs::remove(output() / "IMG_0042-Tessary-2.tif");
    }
}

TEST_F(ReceiptFaults, FailedFolderFlushAfterAnAgreedReplacementSaysTheFileWasSaved) {
    const fs::path chosen = output() / "IMG_0042-Tessary.tif";
    Tree before = snapshotOf(root());
    before.erase(chosen);  // agreed to be replaced
    Outcome outcome;
    {
        FileSystem::Faults faults;
        faults.fail(Call::fsync, 2, EIO);  // the encoded file's flush, then the folder's
        outcome = run(snapshot(OutputFormat::tiff, false, chosen));
    }
    EXPECT_EQ(outcome.message, unconfirmedMessage(chosen, EIO));
    EXPECT_TRUE(readFile(chosen) == cleanBytes(OutputFormat::tiff));
    EXPECT_FALSE(fs::exists(receipt()));
    expectUntouched(before);
    expectNoTemporaryFiles();
}

}  // namespace
}  // namespace Reliability
