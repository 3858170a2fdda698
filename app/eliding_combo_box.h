// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ElidingComboBox: a combo box whose closed face shortens a text too long for it in the middle,
// so a narrow sidebar still shows the start and the end of a photo's name.

#include <QComboBox>

class ElidingComboBox : public QComboBox {
    Q_OBJECT

  public:
    using QComboBox::QComboBox;

    // The current text as the closed face shows it.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
