#pragma once

#include "QtDesktopServices.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pravik::test {

// The Qt services with panels and alerts answered from a script, and the
// file manager and the application's standing replaced by records: no
// person clicks and no file manager runs here.
class ScriptedDesktopServices : public QtDesktopServices {
public:
    using QtDesktopServices::QtDesktopServices;

    using PanelAnswer = std::optional<std::vector<std::filesystem::path>>;
    std::deque<PanelAnswer> panelAnswers;  // empty: the panel is cancelled
    std::function<PanelAnswer(const OpenPanelRequest&)> panel;  // when set, answers instead
    std::vector<OpenPanelRequest> panelRequests;
    std::deque<AlertResponse> alertAnswers;  // empty: the default button
    std::vector<AlertRequest> alertRequests;
    std::vector<std::vector<std::filesystem::path>> revealed;
    std::vector<std::filesystem::path> opened;
    bool active = false;
    int attentionRequests = 0;
    int activations = 0;
    std::vector<QString> announcements;

    PanelAnswer runOpenPanel(const OpenPanelRequest& request) override {
        panelRequests.push_back(request);
        if (panel)
            return panel(request);
        if (panelAnswers.empty())
            return std::nullopt;
        auto answer = panelAnswers.front();
        panelAnswers.pop_front();
        return answer;
    }
    AlertResponse runAlert(const AlertRequest& request) override {
        alertRequests.push_back(request);
        if (alertAnswers.empty())
            return AlertResponse::firstButton;
        const auto answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }
    void reveal(const std::vector<std::filesystem::path>& files) override { revealed.push_back(files); }
    void open(const std::filesystem::path& file) override { opened.push_back(file); }
    bool isActive() const override { return active; }
    void activate() override { ++activations; }
    void requestAttention() override { ++attentionRequests; }
    void announce(const QString& text) override {
        announcements.push_back(text);
        QtDesktopServices::announce(text);
    }
};

} // namespace pravik::test
