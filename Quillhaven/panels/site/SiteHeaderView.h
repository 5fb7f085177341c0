#pragma once

#include "site/SiteStatus.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace qvrn {

class ElidedLabel;

struct Site;
class StatusBadge;

// The top of the detail pane: status dot, name, local address and the status capsule.
class SiteHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit SiteHeaderView(QWidget* parent = nullptr);

    void setSite(const Site& site);
    void setStatus(SiteStatus status);
    // A small note by the capsule while the status shown is older than a failed read.
    void setStatusReadError(const std::optional<QString>& error);

    StatusBadge* badge() const { return badge_; }
    ElidedLabel* nameLabel() const { return name_; }
    ElidedLabel* urlLabel() const { return url_; }
    QLabel* capsuleLabel() const { return capsule_; }
    QLabel* readNoteLabel() const { return readNote_; }

private:
    StatusBadge* badge_;
    ElidedLabel* name_;
    ElidedLabel* url_;
    QLabel* capsule_;
    QLabel* readNote_;
};

}  // namespace qvrn
