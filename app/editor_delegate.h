// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EditorDelegate: owns the job's model and its one window, and decides whether the window may
// close and the application may quit. Both are refused while a save runs, without a message;
// closing the window ends the application.

#include <QObject>
#include <QPointer>
#include <memory>

class EditorModel;
class EditorWindow;

class EditorDelegate : public QObject {
    Q_OBJECT

  public:
    explicit EditorDelegate(std::unique_ptr<EditorModel> model);
    ~EditorDelegate() override;

    // Builds the editor window, centres it and brings it to the front.
    void applicationDidFinishLaunching();
    // True unless the model is busy saving.
    bool windowShouldClose() const;
    bool applicationShouldTerminate() const;
    static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // Ends the event loop unless applicationShouldTerminate() refuses.
    void requestQuit();

    EditorModel& model() const { return *m_model; }
    EditorWindow* window() const { return m_window.get(); }

  private:
    std::unique_ptr<EditorModel> m_model;
    std::unique_ptr<EditorWindow> m_window;  // after the model: destroyed before it
};
