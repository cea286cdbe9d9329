// The installation directory as start-up finds it: the agent's own folder,
// with the etc files an installer ships as templates.
//
// The Windows installer puts the programs in the program folder and the
// templates of the administrator's files beside them (TemplateDir); the
// installation directory (InstallDir), with everything the agent reads and
// writes, is a folder of its own elsewhere (%ProgramData%) that the
// installer never touches. An upgrade or an uninstall therefore leaves the
// administrator's files as they are, and a file the administrator has not
// yet got is made, at start-up, from its template:
//
//   <InstallDir>                   the agent's own folder (crash reports)
//   <InstallDir>/etc               config.conf, dcenums.txt, ignore.txt,
//                                  mapping.dat
//   <TemplateDir>/config.conf      copied to etc where etc has none
//   <TemplateDir>/dcenums.txt      likewise
//   <TemplateDir>/ignore.txt       likewise
//
// Only a missing file is made; a file that is there, whatever it holds
// (empty included), is the administrator's.
#pragma once

#include <string>

#include "base/event_sink.h"
#include "platform/file_system.h"

namespace lumisto {

// The templates copied into etc, in the order they are looked at.
inline constexpr const char* kEtcTemplates[] = {"config.conf", "dcenums.txt", "ignore.txt"};

// Prepares the installation directory and its etc folder
// (FileSystem::PrepareOwnFolder) and copies the missing templates when
// `templateDir` is not empty. Everything is reported as it happens.
// False only when the folder must not be used (another account owns it):
// start-up ends then. A folder that cannot be made or limited, or a template
// that cannot be copied, is reported and start-up goes on, as it does past
// a missing etc file.
bool PrepareDataFolder(platform::FileSystem& files, EventSink& events,
                       const std::string& installDir, const std::string& templateDir);

}  // namespace lumisto
