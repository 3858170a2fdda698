// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the window tests: a job of small photos written with libvips, an engine
// table over the real one that counts preview renders and can hold a save at its first
// full-resolution decode, and a model with its view or its whole window.

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor_engine.h"
#include "job/job.h"

class EditorDelegate;
class EditorModel;
class EditorView;

namespace WindowTest {

// One photo of a test job: its display name, colour and white margin on the left.
struct PhotoSpec {
    std::string name;
    int red = 180, green = 120, blue = 60;
    int whiteMargin = 0;
    bool corrupt = false;    // the file holds bytes no decoder reads
    std::string original{};  // the original's file name under "originals", else IMG_{100+i}.CR3
    int width = 96, height = 64;
    bool gradient = false;  // red rises from left to right, green from top to bottom
};

// Photos of 96 x 64 pixels unless given (PNG) in a temporary folder, with the manifest that lists
// them; the receipt and the output folder lie in the same folder.
struct Job {
    explicit Job(const std::vector<PhotoSpec>& photos);
    QTemporaryDir folder;
    Manifest manifest;
    std::filesystem::path path(const std::string& file) const;
};

// What the engine table below was asked for, and the switch that holds saves.
struct Probe {
    std::atomic<int> previewRenders{0};
    // While held, the save's full-resolution decodes after the first letThrough wait;
    // release() lets them go on, or fail with "Cannot open {name}." when failSaves is set.
    void hold(int letThrough = 0);
    void release(bool failSaves);
    void waitWhileHeld(const InputPhoto& photo);
    std::atomic<bool> saveWaiting{false};

  private:
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_held = false;
    bool m_fail = false;
    int m_letThrough = 0;
};

// EditorEngine::standard() with every call passing through probe.
EditorEngine probedEngine(std::shared_ptr<Probe> probe);

// Processes events until done() holds or timeoutMs passes; returns done().
bool waitFor(const std::function<bool()>& done, int timeoutMs = 15000);

// The job's model (over the probed engine) shown in a bare EditorView or a whole window.
struct Editor {
    // host: the manifest's "host", none by default.
    explicit Editor(const std::vector<PhotoSpec>& photos,
                    std::optional<std::string> host = std::nullopt);
    ~Editor();  // lets a held save go (failing) before the model goes away

    // A view alone, with counting close and save-as actions, shown (which starts loading).
    EditorView& showView();
    void dropView();
    // The whole window through the delegate, as the application builds it.
    EditorDelegate& launch();
    // Waits for the thumbnails and the first preview.
    bool waitUntilLoaded();

    Job job;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    EditorModel* model = nullptr;  // owned by delegate or by ownModel
    int closeRequests = 0;
    int saveAsRequests = 0;

  private:
    std::unique_ptr<EditorModel> m_ownModel;
    std::unique_ptr<EditorView> m_view;
    std::unique_ptr<EditorDelegate> m_delegate;
};

}  // namespace WindowTest
