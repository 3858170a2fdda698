// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Spinner: an indeterminate progress indicator, a ring of spokes whose brightness turns while
// the spinner is visible. Assistive technology sees a busy indicator with the label it is given.

#include <QBasicTimer>
#include <QWidget>

class Spinner : public QWidget {
    Q_OBJECT

  public:
    explicit Spinner(QWidget* parent = nullptr, int diameter = 30);

    int phase() const { return m_phase; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    QBasicTimer m_timer;
    int m_phase = 0;  // the spoke drawn brightest
};
