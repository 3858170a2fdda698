// SPDX-License-Identifier: GPL-3.0-or-later
// The stable photo order: the blend order of the non-reference photos when a reference is in
// effect. It must not depend on the user's locale, so the collator's locale is fixed.

#include <QCollator>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <numeric>

#include "editor/layer_state.h"

namespace {

// The canonically composed form as code points, so that texts compare code point by code
// point (UTF-16 unit order would misplace characters beyond the basic plane).
std::u32string composed(const std::string& text) {
    const QList<uint> points =
        QString::fromStdString(text).normalized(QString::NormalizationForm_C).toUcs4();
    return std::u32string(points.begin(), points.end());
}

struct PhotoKey {
    QString name;
    std::u32string plainName, plainOriginal, plainCatalogID;
};

class PhotoComparator {
  public:
    PhotoComparator() : m_collator(QLocale(QLocale::English, QLocale::UnitedStates)) {
        m_collator.setNumericMode(true);
        m_collator.setCaseSensitivity(Qt::CaseSensitive);
        m_collator.setIgnorePunctuation(false);
    }

    bool operator()(const PhotoKey& a, const PhotoKey& b) const {
        const int order = m_collator.compare(a.name, b.name);
        if (order != 0) return order < 0;
        if (a.plainName != b.plainName) return a.plainName < b.plainName;
        if (a.plainOriginal != b.plainOriginal) return a.plainOriginal < b.plainOriginal;
        return a.plainCatalogID < b.plainCatalogID;
    }

  private:
    QCollator m_collator;
};

}  // namespace

std::vector<int> stablePhotoOrder(const std::vector<InputPhoto>& photos) {
    std::vector<PhotoKey> keys;
    keys.reserve(photos.size());
    for (const InputPhoto& photo : photos)
        keys.push_back({QString::fromStdString(photo.name), composed(photo.name),
                        composed(photo.original), composed(photo.catalogID.value_or(""))});
    std::vector<int> order(photos.size());
    std::iota(order.begin(), order.end(), 0);
    const PhotoComparator before;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return before(keys[a], keys[b]); });
    return order;
}
