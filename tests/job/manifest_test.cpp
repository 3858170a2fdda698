// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "job/job.h"
#include "job/tessary_error.h"

namespace {

// Feeds JSON text to decodeManifest and compares the resulting Manifest, or the text that describe
// gives for the exception thrown. Decoding and placing paths are separate steps: the decoder keeps
// relative paths as written, and resolvedAgainst later joins them to a folder. The remaining tests
// pin the labels of output formats and white edge fills and the text of TessaryError. No files are
// created here, so the paths serve only as text.
const char* kComplete = R"({
  "version": 3,
  "inputs": [
    {"path": "/tmp/a.tif", "name": "A.dng", "original": "/photos/A.dng", "catalogID": "17",
     "rating": 5},
    {"path": "/tmp/b.tif", "name": "B.dng", "original": "/photos/B.dng"},
    {"path": "c.tif", "name": "", "original": "../C.dng", "catalogID": null}
  ],
  "receipt": "/tmp/receipt.txt",
  "directory": "/photos"
})";

TEST(ManifestDecoding, CompleteDocumentWithExtraKeys) {
    const Manifest m = decodeManifest(kComplete);
    // An assertion, because the lines below index all three photos.
    ASSERT_EQ(m.inputs.size(), 3u);
    // The keys "version" and "rating" in the text have no counterpart here: unknown keys are
    // passed over, not refused.
    EXPECT_EQ(m.inputs[0], (InputPhoto{"/tmp/a.tif", "A.dng", "/photos/A.dng", "17"}));
    EXPECT_EQ(m.inputs[1].catalogID, std::nullopt);
    EXPECT_EQ(m.inputs[2].catalogID, std::nullopt);  // null gives none
    EXPECT_EQ(m.inputs[2].path, "c.tif");            // relative paths stand as they are
    EXPECT_EQ(m.inputs[2].name, "");
    EXPECT_EQ(m.receipt, "/tmp/receipt.txt");
    EXPECT_EQ(m.directory, "/photos");
    EXPECT_EQ(m.inputs[0].url(), std::filesystem::path("/tmp/a.tif"));
}

// The decoder accepts a job without photos, so code that needs a minimum number has to check for
// it after decoding.
TEST(ManifestDecoding, EmptyInputsDecode) {
    const Manifest m = decodeManifest(R"({"inputs": [], "receipt": "r", "directory": "d"})");
    EXPECT_TRUE(m.inputs.empty());
}

TEST(ManifestDecoding, PathsAreNotParsedAsUrls) {
    const Manifest m = decodeManifest(
        R"({"inputs": [{"path": "file:///x%20y.tif", "name": "n", "original": " o "}],
            "receipt": "r", "directory": "d"})");
    // The scheme and the %20 survive unchanged, so a file whose name really contains them can be
    // reached.
    EXPECT_EQ(m.inputs[0].url().string(), "file:///x%20y.tif");
    // Blanks at the ends are kept too, as they can be part of a file name.
    EXPECT_EQ(m.inputs[0].original, " o ");
}

// A host's choice of mode and alignment: every name of the tables, and absent or null as none.
TEST(ManifestDecoding, ModeAndAlignmentByTheirCommandLineNames) {
    // The extra keys are pasted in after the last member, so a non-empty argument has to begin
    // with a comma.
    const auto decode = [](const std::string& keys) {
        return decodeManifest(R"({"inputs": [], "receipt": "r", "directory": "d")" + keys + "}");
    };
    const Manifest plain = decode("");
    EXPECT_EQ(plain.mode, std::nullopt);
    EXPECT_EQ(plain.align, std::nullopt);
    const Manifest nulls = decode(R"(, "mode": null, "align": null)");
    EXPECT_EQ(nulls.mode, std::nullopt);
    EXPECT_EQ(nulls.align, std::nullopt);
    // Walking the table covers a new mode without a change here. The rejection case "unknown mode"
    // spells out the list of names, however, and has to be extended by hand.
    for (const StackModeInfo& row : stackModes)
        EXPECT_EQ(decode(R"(, "mode": ")" + std::string(row.commandLineName) + "\"").mode,
                  row.value);
    for (const AlignmentModelInfo& row : alignmentModels)
        EXPECT_EQ(decode(R"(, "align": ")" + std::string(row.commandLineName) + "\"").align,
                  row.value);
}

struct Rejected {
    // Also becomes the test's name once other characters than letters and digits are replaced, so
    // labels must still differ after that.
    const char* label;
    const char* json;
    const char* mentions;  // the error text names where decoding failed
};

class ManifestRejection : public testing::TestWithParam<Rejected> {};

// Decoding is all or nothing: one bad value throws, even when the rest of the document is valid.
TEST_P(ManifestRejection, RejectsWholeDocumentNamingThePlace) {
    const Rejected& c = GetParam();
    try {
        decodeManifest(c.json);
        // By default this records the failure and leaves the test by returning, not by throwing,
        // so the handler below does not catch it.
        FAIL() << "decoded " << c.label;
    } catch (const std::exception& e) {
        // A part of the text is enough, which leaves the JSON library free to word the rest of its
        // errors.
        EXPECT_NE(describe(e).find(c.mentions), std::string::npos) << describe(e);
        // The decoder's own prefix is for its errors; a path refused here is our sentence.
        if (std::string_view(c.mentions).starts_with("The job")) {
            // For example, the case "empty receipt" expects a sentence that starts with "The job",
            // so the library's marker must be absent; "numeric catalogID" expects only a place and
            // skips this check.
            EXPECT_EQ(describe(e).find("json.exception"), std::string::npos) << describe(e);
        }
    }
}

// The cases run from wrong types and missing keys to well-formed strings that are refused for
// their content. Names are matched exactly: "Inputs" does not stand in for "inputs", nor "Median"
// for "median".
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestRejection,
    testing::Values(
        Rejected{"numeric catalogID",
                 R"({"inputs": [{"path": "p", "name": "n", "original": "o", "catalogID": 7}],
                     "receipt": "r", "directory": "d"})",
                 "/inputs/0/catalogID"},
        Rejected{"second photo without original",
                 R"({"inputs": [{"path": "p", "name": "n", "original": "o"},
                                {"path": "p", "name": "n"}], "receipt": "r", "directory": "d"})",
                 "original"},
        Rejected{"missing receipt", R"({"inputs": [], "directory": "d"})", "receipt"},
        Rejected{"directory not a string", R"({"inputs": [], "receipt": "r", "directory": ["d"]})",
                 "/directory"},
        Rejected{"inputs not an array", R"({"inputs": {}, "receipt": "r", "directory": "d"})",
                 "array"},
        Rejected{"photo not an object", R"({"inputs": ["p"], "receipt": "r", "directory": "d"})",
                 "/inputs/0"},
        Rejected{"top level array", R"([{"inputs": []}])", "object"},
        Rejected{"malformed text", R"({"inputs": [}, )", "parse error"},
        Rejected{"key case matters", R"({"Inputs": [], "receipt": "r", "directory": "d"})",
                 "inputs"},
        // A NUL would end the path where the system reads it: a.png would be decoded.
        Rejected{"NUL in a path",
                 R"({"inputs": [{"path": "a.png\u0000.bogus", "name": "n", "original": "o"}],
                     "receipt": "r", "directory": "d"})",
                 "The job manifest\u2019s /inputs/0/path contains a NUL character."},
        Rejected{"NUL in an original",
                 R"({"inputs": [{"path": "p", "name": "n", "original": "o"},
                                {"path": "p", "name": "n", "original": "\u0000"}],
                     "receipt": "r", "directory": "d"})",
                 "The job manifest\u2019s /inputs/1/original contains a NUL character."},
        Rejected{"NUL in the receipt", R"({"inputs": [], "receipt": "r\u0000", "directory": "d"})",
                 "The job manifest\u2019s /receipt contains a NUL character."},
        Rejected{"unknown mode", R"({"inputs": [], "receipt": "r", "directory": "d",
                                    "mode": "Median"})",
                 "(/mode) must be mean, median, clipped, lighten, darken, focus, fuse or hdr"},
        Rejected{"mode not a string", R"({"inputs": [], "receipt": "r", "directory": "d",
                                         "mode": 1})",
                 "/mode"},
        Rejected{"unknown alignment", R"({"inputs": [], "receipt": "r", "directory": "d",
                                         "align": "affine"})",
                 "(/align) must be similarity or homography"},
        Rejected{"NUL in the directory",
                 R"({"inputs": [], "receipt": "r", "directory": "/tmp\u0000/x"})",
                 "The job manifest\u2019s /directory contains a NUL character."},
        // An empty path would name the current folder, wherever the host was started from.
        Rejected{"empty directory", R"({"inputs": [], "receipt": "r", "directory": ""})",
                 "The job manifest\u2019s /directory is empty."},
        Rejected{"empty receipt", R"({"inputs": [], "receipt": "", "directory": "d"})",
                 "The job manifest\u2019s /receipt is empty."},
        Rejected{"empty photo path",
                 R"({"inputs": [{"path": "", "name": "n", "original": "o"}],
                     "receipt": "r", "directory": "d"})",
                 "The job manifest\u2019s /inputs/0/path is empty."},
        Rejected{"empty original",
                 R"({"inputs": [{"path": "p", "name": "n", "original": "o"},
                                {"path": "p", "name": "n", "original": ""}],
                     "receipt": "r", "directory": "d"})",
                 "The job manifest\u2019s /inputs/1/original is empty."}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "NUL in a path" becomes
        // "NUL_in_a_path".
        std::string name = info.param.label;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ManifestPaths, RelativePathsAreTakenFromTheManifestsFolder) {
    // The second argument is the folder, not the manifest's own path.
    const Manifest m = resolvedAgainst(
        decodeManifest(R"({"inputs": [{"path": "export/a.tif", "name": "a", "original": "../A.dng"},
                                      {"path": "/abs/b.tif", "name": "b", "original": "/abs/B"}],
                           "receipt": "receipt.txt", "directory": "."})"),
        "/jobs/7");
    EXPECT_EQ(m.inputs[0].path, "/jobs/7/export/a.tif");
    // Paths are joined but not tidied: the ".." stays. Removing it as text could lead to another
    // file if a folder on the way is a symbolic link.
    EXPECT_EQ(m.inputs[0].original, "/jobs/7/../A.dng");
    EXPECT_EQ(m.inputs[1].path, "/abs/b.tif");  // absolute paths stand
    EXPECT_EQ(m.inputs[1].original, "/abs/B");
    EXPECT_EQ(m.receipt, "/jobs/7/receipt.txt");
    // The same holds for ".", which is appended and not dropped.
    EXPECT_EQ(m.directory, "/jobs/7/.");
    // The name is no path, so it gets no folder in front.
    EXPECT_EQ(m.inputs[0].name, "a");
}

TEST(OutputFormat, LabelsExtensionsAndExactLookup) {
    EXPECT_EQ(OutputFormats::fromRawValue("JPEG"), OutputFormat::jpeg);
    // Each of these is a near miss: wrong case, only the start of a longer label, a trailing
    // blank, nothing at all. Lookup gives none instead of guessing.
    for (const char* label : {"jpeg", "TIFF", "TIFF (16-bit) ", ""})
        EXPECT_EQ(OutputFormats::fromRawValue(label), std::nullopt) << label;
    // Converting each format to its label and back must return the same format, which fails if two
    // formats share a label.
    for (OutputFormat f : OutputFormats::allCases)
        EXPECT_EQ(OutputFormats::fromRawValue(OutputFormats::rawValue(f)), f);
    // The extension is a value of its own and cannot be derived from the label: JPEG gives jpg,
    // and TIFF gives tif.
    EXPECT_EQ(OutputFormats::fileExtension(OutputFormat::tiff), "tif");
    EXPECT_EQ(OutputFormats::fileExtension(OutputFormat::dng), "dng");
    EXPECT_EQ(OutputFormats::fileExtension(OutputFormat::jpeg), "jpg");
    EXPECT_EQ(OutputFormats::type(OutputFormat::dng), "com.adobe.raw-image");
    // The order of the list is part of what is tested, so a new format must not be put before
    // TIFF.
    EXPECT_EQ(OutputFormats::allCases[0], OutputFormat::tiff);
}

TEST(WhiteEdgeFill, LabelsRoundTripInDeclarationOrder) {
    const char* labels[] = {"Off", "Use reference photo", "Extend nearby pixels"};
    // The index ties each label to its position: swapping two entries of allCases fails here even
    // if each value keeps its own label.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WhiteEdgeFills::rawValue(WhiteEdgeFills::allCases[i]), labels[i]);
        EXPECT_EQ(WhiteEdgeFills::fromRawValue(labels[i]), WhiteEdgeFills::allCases[i]);
    }
    // Only the case differs from "Off", and that is enough for no match.
    EXPECT_EQ(WhiteEdgeFills::fromRawValue("off"), std::nullopt);
}

// The message has to come out the same by all three routes, with no prefix or line end added. The
// job tests compare such sentences in full.
TEST(TessaryError, DescriptionIsExactlyTheMessage) {
    const TessaryError error("Cannot finish the composite.");
    EXPECT_STREQ(error.what(), "Cannot finish the composite.");
    EXPECT_EQ(error.errorDescription, "Cannot finish the composite.");
    EXPECT_EQ(describe(error), "Cannot finish the composite.");
}

}  // namespace
