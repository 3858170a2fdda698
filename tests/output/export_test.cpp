// SPDX-License-Identifier: GPL-3.0-or-later
// Composite::save: the protected photos, numbered names, the agreed replacement, a name that
// appears while encoding, and the clean-up of the hidden temporary file after every outcome.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "composite_fixtures.h"
#include "job/tessary_error.h"
#include "output/export.h"
#include "output/file_system.h"
#include "output_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using FileSystem::Call;
using OutputTest::readFile;
using OutputTest::writeFile;

// Each test saves the same small image into the scratch folder, so results differ only by target,
// flags, format and injected faults. The tear-down looks for leftovers, which makes clean-up part
// of each test, also of those that do not mention it.
class Save : public OutputTest::ScratchFolder {
  protected:
    // EXPECT, not ASSERT: the base class's tear-down must still run when a file was left behind.
    void TearDown() override {
        EXPECT_TRUE(temporaryFiles().empty()) << "a .tessary- file was left behind";
        ScratchFolder::TearDown();
    }

    // With unique set, a taken name gives way to the next numbered one; without it the target is
    // used as given and an existing file there is replaced. Check the returned path, since it can
    // differ from target.
    fs::path save(const fs::path& target, bool unique,
                  const std::vector<std::string>& protectedPaths = {},
                  OutputFormat format = OutputFormat::tiff) {
        return Composite::save(image, target, format, protectedPaths, unique);
    }

    // The message of the TessaryError that action throws ("" when it succeeds).
    std::string messageOf(const std::function<void()>& action) {
        // Only TessaryError becomes a message; a plain std::system_error passes on, so tests that
        // expect an error number catch it themselves.
        try {
            action();
        } catch (const TessaryError& error) {
            return error.what();
        }
        return "";
    }

    ino_t inode(const fs::path& path) {
        struct stat status {};
        // lstat reports a link itself rather than the file it leads to; 0 stands for a path that
        // could not be examined.
        return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    }

    const Composite::Image image = OutputTest::uniformComposite(16, 12, {0.5f, 0.25f, 0.1f});
    const std::string kProtect = "Choose a new filename to protect the selected photos.";
};

TEST_F(Save, NumbersTheNameWhenItIsTaken) {
    const fs::path target = folder() / "IMG_0042-Tessary.tif";
    EXPECT_EQ(save(target, true), target);
    EXPECT_EQ(save(target, true), folder() / "IMG_0042-Tessary-2.tif");
    EXPECT_EQ(save(target, true), folder() / "IMG_0042-Tessary-3.tif");
    // The first and third files hold the same bytes: neither the chosen name nor the earlier saves
    // leave a trace in the contents.
    EXPECT_EQ(readFile(target), readFile(folder() / "IMG_0042-Tessary-3.tif"));
}

TEST_F(Save, AllNamesTakenFailsAndLeavesNothing) {
    const fs::path target = folder() / "IMG_0042-Tessary.jpg";
    writeFile(target, "taken");
    // The plain name and the numbers 2 to 10000 make 1 + 9999 = 10000 files, which uses up the
    // names the save will try.
    for (int n = 2; n <= 10000; ++n)
        writeFile(folder() / ("IMG_0042-Tessary-" + std::to_string(n) + ".jpg"), "taken");
    EXPECT_EQ(messageOf([&] { save(target, true, {}, OutputFormat::jpeg); }),
              "No available filename. Choose a name with Save As.");
    // directory_iterator also lists hidden names, so a count still at 10000 rules out a left
    // temporary file as well as an extra result.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 10000);
    EXPECT_EQ(readFile(folder() / "IMG_0042-Tessary-10000.jpg"), "taken");
}

TEST_F(Save, ProtectedPlainCandidateIsSkippedUntouched) {
    const fs::path photo = folder() / "IMG_0042-Tessary.tif";
    writeFile(photo, "the original photo");
    const auto before = fs::last_write_time(photo);
    // The photo's path is passed with a redundant component: the set is standardised.
    const std::string protectedPath = (folder() / "." / "IMG_0042-Tessary.tif").string();
    // With unique set a protected candidate is passed over like a taken name; without it the same
    // clash is an error, as the next test shows.
    EXPECT_EQ(save(photo, true, {protectedPath}), folder() / "IMG_0042-Tessary-2.tif");
    EXPECT_EQ(readFile(photo), "the original photo");
    EXPECT_EQ(fs::last_write_time(photo), before);
}

TEST_F(Save, ProtectedTargetIsRefusedBeforeEncoding) {
    const fs::path photo = folder() / "photos" / "IMG_0042.dng";
    fs::create_directories(photo.parent_path());
    writeFile(photo, "the original photo");
    // Three more ways to reach the photo: a symbolic link, a hard link and a linked folder. The
    // hard link resolves to its own path, so comparing resolved paths would miss it; the file's
    // identity has to be compared.
    fs::create_symlink(photo, folder() / "link.tif");
    fs::create_hard_link(photo, folder() / "hard.tif");
    fs::create_directory_symlink(photo.parent_path(), folder() / "album");
    const fs::path targets[] = {photo, folder() / "photos" / ".." / "photos" / "IMG_0042.dng",
                                folder() / "link.tif", folder() / "hard.tif",
                                folder() / "album" / "IMG_0042.dng"};
    for (const fs::path& target : targets) {
        FileSystem::Faults faults;
        EXPECT_EQ(messageOf([&] { save(target, false, {photo.string()}); }), kProtect) << target;
        EXPECT_EQ(faults.count(Call::open), 0) << "nothing may be written for " << target;
    }
    // Also when the protected path itself is given through a link.
    EXPECT_EQ(messageOf([&] { save(photo, false, {(folder() / "link.tif").string()}); }), kProtect);
    EXPECT_EQ(readFile(photo), "the original photo");
}

TEST_F(Save, AgreedReplacementSwapsTheFileAtomically) {
    const fs::path target = folder() / "chosen.tif";
    writeFile(target, "an unprotected older file");
    const ino_t old = inode(target);
    FileSystem::Faults faults;
    // The protected file does not exist here; a missing protected path must not stop the save.
    EXPECT_EQ(save(target, false, {(folder() / "other.dng").string()}), target);
    EXPECT_NE(inode(target), old);  // a new file renamed over the old one, never rewritten
    EXPECT_EQ(readFile(target).substr(0, 2), "II");
    EXPECT_EQ(faults.count(Call::rename), 1);
    EXPECT_EQ(faults.count(Call::fsync), 2);  // the encoded file, then the folder
}

TEST_F(Save, FreeNameTakenDuringEncodingIsNotReplaced) {
    for (bool named : {false, true}) {
        // to_string(named) gives 0 or 1, hence chosen-0.jpg and chosen-1.jpg: the file the first
        // pass leaves behind cannot disturb the second.
        const fs::path target = folder() / ("chosen-" + std::to_string(named) + ".jpg");
        // While it lives, refusal makes the volume act as one without unnamed files, which sends
        // the save down the named route. The optional leaves it out of the first pass and ends it
        // with the second.
        std::optional<FileSystem::UnnamedRefused> refusal;
        if (named) refusal.emplace(EOPNOTSUPP);
        // Asked after the refusal is set, so that the answer is this pass's call, and before
        // faults exists, so that nothing done to find out is counted.
        const Call publication = OutputTest::publicationCall(folder());
        FileSystem::Faults faults;
        // The other file appears right before the first publishing call. Any earlier look at the
        // name found it free, so only a publication that refuses an existing name can notice.
        faults.before(publication, 1, [&] { writeFile(target, "another process's file"); });
        EXPECT_EQ(messageOf([&] { save(target, false, {}, OutputFormat::jpeg); }),
                  "A file with that name appeared while saving. Choose a different filename.");
        EXPECT_EQ(readFile(target), "another process's file");
        EXPECT_EQ(faults.count(publication), 1) << "not published the way it was made";
    }
}

// A network volume may report at close what it could not store: the save fails with nothing
// published, on every way a file is made and published.
TEST_F(Save, AFailingCloseOfTheUnpublishedFileFailsTheSave) {
    for (bool named : {false, true})
        for (bool replacing : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (named ? "named" : "unnamed") << (replacing ? " replacing" : ""));
            const fs::path target = folder() / "chosen.tif";
            fs::remove(target);
            if (replacing) writeFile(target, "older");
            std::optional<FileSystem::UnnamedRefused> refusal;
            if (named) refusal.emplace(EOPNOTSUPP);
            FileSystem::Faults faults;
            // The first close has to be that of the file just written, since no publishing call
            // may come before it.
            faults.fail(Call::close, 1, EIO);
            // Stays 0 when the save succeeds, so a swallowed close error fails the comparison
            // below.
            int error = 0;
            try {
                save(target, false, {});
            } catch (const std::system_error& failure) {
                error = failure.code().value();
            }
            EXPECT_EQ(error, EIO);
            EXPECT_EQ(fs::exists(target), replacing);
            if (replacing) {
                EXPECT_EQ(readFile(target), "older");
            }
            // A sum of 0 means that neither link nor either kind of rename ran, whichever route
            // the pass took.
            EXPECT_EQ(faults.count(Call::link) + faults.count(Call::rename) +
                          faults.count(Call::renameExclusive),
                      0)
                << "published before the close";
            EXPECT_TRUE(temporaryFiles().empty());
        }
}

TEST_F(Save, WithoutLeaveToReplaceAnExistingTargetStaysUntouched) {
    // A name that is taken by the time the save starts is no agreement to replace it.
    const fs::path target = folder() / "chosen.tif";
    writeFile(target, "a file that appeared after the caller looked");
    Composite::SaveOptions options;
    // unique is false here as in the agreed replacement, which goes through; this option alone
    // turns the same request into a refusal.
    options.mayReplace = false;
    EXPECT_EQ(messageOf([&] {
                  Composite::saveWith(image, target, OutputFormat::tiff, {}, false, options);
              }),
              "A file with that name appeared while saving. Choose a different filename.");
    EXPECT_EQ(readFile(target), "a file that appeared after the caller looked");
}

TEST_F(Save, FreeNameIsPublishedAndFlushed) {
    for (OutputFormat format : OutputFormats::allCases) {
        const fs::path target =
            folder() / ("new." + std::string(OutputFormats::fileExtension(format)));
        FileSystem::Faults faults;
        EXPECT_EQ(save(target, false, {}, format), target);
        EXPECT_TRUE(fs::exists(target));
        EXPECT_EQ(faults.count(Call::fsync), 2) << int(format);  // the file, then the folder
    }
}

TEST_F(Save, VolumeWithoutExclusiveRenameGetsACopy) {
    const fs::path target = folder() / "IMG_0042-Tessary.dng";
    writeFile(target, "taken");
    FileSystem::Faults faults;
    // failFrom, not fail: each exclusive rename is refused from the first on, as on a volume that
    // lacks the call, so trying again does not help.
    faults.failFrom(Call::renameExclusive, 1, EINVAL);
    EXPECT_EQ(save(target, true, {}, OutputFormat::dng), folder() / "IMG_0042-Tessary-2.dng");
    EXPECT_EQ(readFile(target), "taken");
    // The s suffix keeps the NUL, giving four characters where a plain literal would end at three.
    // They are the opening of a little-endian TIFF, on which DNG is built.
    EXPECT_EQ(readFile(folder() / "IMG_0042-Tessary-2.dng").substr(0, 4), "II*\0"s);
    // The temporary file, copied rather than renamed, is removed (checked in TearDown).
}

TEST_F(Save, ShortWritesGiveIdenticalFiles) {
    for (OutputFormat format : OutputFormats::allCases) {
        const std::string extension(OutputFormats::fileExtension(format));
        const fs::path normal = save(folder() / ("normal." + extension), true, {}, format);
        FileSystem::Faults faults;
        faults.limitWrites(1000);
        const fs::path chopped = save(folder() / ("chopped." + extension), true, {}, format);
        EXPECT_EQ(readFile(chopped), readFile(normal)) << extension;
        // At most 1000 bytes go out per write: a file of 2500 bytes needs three or more writes,
        // above 2500 / 1000 = 2. This shows that the limit was at work.
        EXPECT_GT(faults.count(Call::write), int(fs::file_size(normal) / 1000)) << extension;
    }
}

TEST_F(Save, FailuresRemoveTheTemporaryFile) {
    // nth counts calls of the same kind from 1. A failing second write comes when part of the file
    // is already out, a failing first one before anything is stored.
    const struct {
        Call call;
        int nth;
        int error;
        OutputFormat format;
    } cases[] = {
        {Call::open, 1, EACCES, OutputFormat::tiff},
        {Call::write, 1, ENOSPC, OutputFormat::tiff},
        {Call::write, 1, ENOSPC, OutputFormat::jpeg},
        {Call::write, 2, ENOSPC, OutputFormat::dng},
        {Call::fsync, 1, EIO, OutputFormat::jpeg},
        {Call::renameExclusive, 1, EXDEV, OutputFormat::dng},
        {Call::link, 1, EXDEV, OutputFormat::tiff},
    };
    for (const auto& c : cases) {
        const fs::path target = folder() / "fails.tif";
        // Each publication call is made only on its own path: the named file's or the unnamed.
        std::optional<FileSystem::UnnamedRefused> refusal;
        if (c.call == Call::renameExclusive) refusal.emplace(EOPNOTSUPP);
        FileSystem::Faults faults;
        faults.fail(c.call, c.nth, c.error);
        int reported = 0;
        try {
            save(target, true, {}, c.format);
        } catch (const std::system_error& error) {
            reported = error.code().value();
        }
        EXPECT_EQ(reported, c.error) << int(c.call);
        EXPECT_FALSE(fs::exists(target)) << int(c.call);
        EXPECT_TRUE(temporaryFiles().empty()) << int(c.call);
    }
}

TEST_F(Save, MissingFolderFailsWithItsErrorNumber) {
    try {
        save(folder() / "missing" / "x.tif", true);
        // Without this a save that throws nothing would pass, as the only comparison stands in the
        // handler.
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

}  // namespace
