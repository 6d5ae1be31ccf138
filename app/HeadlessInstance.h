#pragma once
// The headless run as the running instance: what it answers when the
// program is started again while it runs. A profile (code 4000) is loaded
// and applied to the running session, which goes on with the new settings;
// "-runtime:N" sets a new limit, counted from the session's start; "quit"
// (4002) ends the run as SIGTERM does. A window (4001) or a second headless
// run cannot join and are refused with what is running.

#include "platform/linux/SingleInstance.h"

#include <filesystem>

namespace lagforge {

class TSessionController;
class TStderrMessages;
struct TAdapterChoices;

class THeadlessInstance {
public:
    THeadlessInstance(TSessionController& session, const TAdapterChoices& adapters,
                      const std::filesystem::path& settingsFile, TStderrMessages& messages)
        : FSession(session), FAdapters(adapters), FSettingsFile(settingsFile), FMessages(messages)
    {
    }

    // Serves one request; sampleLimit is the run's limit in samples.
    TInstanceReply Handle(const TInstanceRequest& request, int& sampleLimit);
    // A quit request was handled: the run ends.
    bool QuitRequested() const noexcept { return FQuit; }

private:
    TSessionController& FSession;
    const TAdapterChoices& FAdapters;
    const std::filesystem::path& FSettingsFile;
    TStderrMessages& FMessages;
    bool FQuit = false;
};

}  // namespace lagforge
