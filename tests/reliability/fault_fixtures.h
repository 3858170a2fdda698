// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A whole save, as the editor runs it, in a scratch job on disk: two photos (whose originals
// must never change), an output folder that already holds files, and the job's receipt. The
// composite is made in code, so faults hit only the encoding, publication and receipt; every
// fault test then checks the same three things: the files that existed are byte-identical, no
// ".tessary-" file is left, and the message names the folder and the cause.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "editor/editor_engine.h"
#include "editor/save_job.h"
#include "engine/image/image.h"
#include "output/file_system.h"
#include "support/scratch_folder.h"

namespace Reliability {

namespace fs = std::filesystem;

// Every regular file under folder with its bytes, keyed by path.
using Tree = std::map<fs::path, std::string>;
Tree snapshotOf(const fs::path& folder);

std::string readFile(const fs::path& file);

// A TIFF whose directory claims width x height RGB pixels over a few bytes of data.
void writeClaimingTIFF(const fs::path& path, std::uint32_t width, std::uint32_t height);
void writeFile(const fs::path& file, const std::string& bytes);
// Paths under folder whose name begins with ".tessary-".
std::vector<fs::path> temporaryFiles(const fs::path& folder);

// An opaque composite of pseudo-random colours: it compresses badly, so its files are about
// as large as its pixels.
Composite::Image noiseComposite(int width, int height, unsigned seed = 1);

// The system's text for an error number, as the message carries it.
std::string causeOf(int error);

struct Outcome {
    std::optional<fs::path> published;  // set on success
    std::string message;                // the error's text on failure
};

class SaveJob : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A save of composite into output() (or at url), as Save to Lightroom (unique) or Save As.
    SaveSnapshot snapshot(OutputFormat format, bool chooseUniqueName,
                          std::optional<fs::path> url = std::nullopt) const;
    // Runs the save job with the real encoders, publication and receipt writer.
    Outcome run(const SaveSnapshot& snapshot);
    // The same composite saved under name into a fresh folder with no faults: the reference
    // bytes of a correct file.
    std::string cleanBytes(OutputFormat format);

    // The three checks every fault test makes.
    void expectUntouched(const Tree& before) const;
    void expectNoTemporaryFiles() const;
    void expectCouldNotSave(const Outcome& outcome, const fs::path& folder,
                            const std::string& cause) const;

    // The call that publishes into output(): link, or the exclusive rename of a named file.
    FileSystem::Call publication() const;

    const fs::path& root() const { return m_root; }
    fs::path output() const { return m_root / "out"; }
    fs::path receipt() const { return m_root / "handoff" / "receipt.txt"; }

    Composite::Image composite = noiseComposite(96, 64);
    EditorEngine engine = EditorEngine::standard();
    int renders = 0;  // how often the job asked for the composite

  private:
    std::optional<TestSupport::ScratchFolder> m_scratch;
    fs::path m_root;
};

}  // namespace Reliability
