#pragma once

#include "kit/Banner.h"
#include "transfer/InterruptedWork.h"

#include <QString>

#include <vector>

namespace qvrn {

class AppState;

// Says above the site list what a run that was killed left behind (see InterruptedWork) and
// what became of it, until the user dismisses it in any window; dismissing forgets the
// imports told. Hidden when there is nothing to say.
class InterruptedWorkBanner : public Banner {
    Q_OBJECT
public:
    explicit InterruptedWorkBanner(AppState& appState, QWidget* parent = nullptr);

    // One line per finding; empty when there is none.
    static QString message(const std::vector<InterruptedWork>& found);

private:
    void showFindings();

    AppState& appState_;
};

}  // namespace qvrn
