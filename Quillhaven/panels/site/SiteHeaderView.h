#pragma once

#include "site/SiteStatus.h"

#include <QWidget>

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

    ElidedLabel* nameLabel() const { return name_; }
    ElidedLabel* urlLabel() const { return url_; }
    QLabel* capsuleLabel() const { return capsule_; }

private:
    StatusBadge* badge_;
    ElidedLabel* name_;
    ElidedLabel* url_;
    QLabel* capsule_;
};

}  // namespace qvrn
