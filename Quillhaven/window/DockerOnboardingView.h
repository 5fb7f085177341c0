#pragma once

#include <QWidget>

class QLabel;

namespace qvrn {

class AppState;
class BusyButton;

// Fills the main window while Docker is not usable: what is needed, the last check's
// failure, a link to Docker Desktop, "Check Again" and four tips. It never switches screens
// itself; the main window does when a check succeeds.
class DockerOnboardingView : public QWidget {
    Q_OBJECT
public:
    // Docker Desktop's product and download page.
    static constexpr const char* downloadURL = "https://www.docker.com/products/docker-desktop/";

    explicit DockerOnboardingView(AppState& appState, QWidget* parent = nullptr);

    bool isChecking() const { return isChecking_; }
    void checkAgain();

private:
    void showCheckError();

    AppState& appState_;
    bool isChecking_ = false;
    QLabel* errorLabel_;
    BusyButton* checkButton_;
};

}  // namespace qvrn
