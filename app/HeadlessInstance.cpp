/*
 * Answers a request from a later start of the program. Quit sets a flag that QuitRequested
 * reports. A window request, an unknown code and a second headless run are refused. A command line
 * applies its runtime options and profiles to the running session.
 */
#include "app/HeadlessInstance.h"

#include "app/CommandLine.h"
#include "common/Errors.h"
#include "config/Profile.h"
#include "engine/Session.h"
#include "engine/StderrMessages.h"

#include <unistd.h>

namespace lagforge {

TInstanceReply THeadlessInstance::Handle(const TInstanceRequest& request, int& sampleLimit)
{
    const int pid = static_cast<int>(::getpid());
    switch (request.Code) {
    case InstanceQuit:
        FQuit = true;
        return {};
    case InstanceBringToFront:
        return {false, Format("Lagforge is running headless (vashtor -headless, process %d) and has no window to "
                              "show; end it first with vashtor -quit",
                              pid)};
    case InstanceCommandLine:
        break;
    default:
        return {false, Format("Unknown request %u", request.Code)};
    }
    // Refused before any argument is applied, so the session stays unchanged.
    if (HasSwitch(request.Arguments, "headless"))
        return {false, Format("Lagforge is already running headless (process %d); a second headless run cannot "
                              "start. Send it a profile with vashtor PROFILE.xml, or end it with vashtor -quit",
                              pid)};

    // As for the window: every profile is loaded in turn and all settings
    // are applied, loaded or not; a session that runs goes on with them.
    const int errorsBefore = FMessages.Count();
    for (const std::string& arg : request.Arguments) {
        if (const auto value = OptionValue(arg, "runtime")) {
            // Resets the caller's limit. A malformed value gives 0, meaning no limit.
            sampleLimit = RunTimeValue(*value);
        } else if (IsProfileArgument(arg)) {
            LoadProfile(FSession, arg, FAdapters, FSettingsFile);
            // Settings are applied even when the load failed.
            FSession.UpdateSettings(sgAll);
        }
    }
    // Failure is judged by new messages, from any load or apply, and only the last one is
    // returned.
    if (FMessages.Count() != errorsBefore)
        return {false, FMessages.LastText()};
    return {};
}

}  // namespace lagforge
