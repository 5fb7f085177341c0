/*
 * Builds the site pane's row of three buttons and turns each setState call into the buttons' look
 * and enabled state. The constructor connects clicks to request signals. The start/stop click
 * reads the status stored by the last setState, so the signal it sends matches what the button
 * shows.
 */
#include "panels/site/SiteActionsBar.h"

#include "kit/ActionButton.h"
#include "kit/Theme.h"

#include <QHBoxLayout>

namespace qvrn {

SiteActionsBar::SiteActionsBar(QWidget* parent)
    : QWidget(parent),
      startStop_(new ActionButton("Start", "play.fill", Theme::runningGreen, this)),
      openSite_(new ActionButton("Open Site", "globe", Theme::blue, this)),
      wpAdmin_(new ActionButton("WP Admin", "gearshape", Theme::purple, this)) {
    startStop_->setObjectName("startStopButton");
    openSite_->setObjectName("openSiteButton");
    wpAdmin_->setObjectName("wpAdminButton");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(startStop_);
    row->addWidget(openSite_);
    row->addWidget(wpAdmin_);
    row->addStretch(1);
    // Only a stored running status sends stopRequested. Starting, stopping and stopped all send
    // startRequested, though the button is disabled during both transitions.
    connect(startStop_, &QPushButton::clicked, this, [this] {
        if (status_ == SiteStatus::running) {
            emit stopRequested();
        } else {
            emit startRequested();
        }
    });
    connect(openSite_, &QPushButton::clicked, this, &SiteActionsBar::openBrowserRequested);
    connect(wpAdmin_, &QPushButton::clicked, this, &SiteActionsBar::openWPAdminRequested);
    // Puts the row in its stopped look before the pane's first call.
    setState(SiteStatus::stopped, false, false);
}

void SiteActionsBar::setState(SiteStatus status, bool isLoading, bool isSiteBusy) {
    status_ = status;
    const bool running = status == SiteStatus::running;
    // Neither start nor stop while the site is on its way up or down, or while another
    // action of it has not ended: `compose up` must never race `compose down`.
    const bool inTransition = status == SiteStatus::starting || status == SiteStatus::stopping;
    if (running) {
        startStop_->setContent("Stop", "stop.fill", Theme::errorRed);
        startStop_->setLoading(false);
        // A running site can be stopped unless another action of it runs. No spinner is shown on
        // the Stop button.
        startStop_->setDisabledState(isSiteBusy);
    } else {
        startStop_->setContent("Start", "play.fill", Theme::runningGreen);
        // The spinner shows only while the site is starting and this pane began the start. A start
        // begun elsewhere shows a disabled Start button without a spinner.
        startStop_->setLoading(status == SiteStatus::starting && isLoading);
        startStop_->setDisabledState(inTransition || isSiteBusy);
    }
    // The browser and admin buttons need a running site, so they stay off while it is starting or
    // stopping.
    openSite_->setDisabledState(!running);
    wpAdmin_->setDisabledState(!running);
}

}  // namespace qvrn
