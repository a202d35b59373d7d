// basMain: the run sequence, installation discovery and the update stage.
#pragma once

#include <cstdint>
#include <string>

#include "driver/run_state.h"

namespace tmu {

// Runs the whole job to the program's end (EndProgram, the error box included) and returns the
// process's exit status, with every connection of the run closed.
int Main(RunState& run);

void UpdateStart(RunState& run);
int MSTSearch(RunState& run, std::int16_t edition);
void UpdateMain(RunState& run);
void UpdateV1(RunState& run, std::int16_t edition);
void UpdateV2(RunState& run, std::int16_t edition);
void UpdateV3(RunState& run, std::int16_t edition);
void UpdateEnd(RunState& run);

// Message texts and captions, exposed for tests (and for the Wine scenarios, which read them
// through tests/wine/scenario_messages.cpp).
std::string MissingMasterMessage();
std::string NotInstalledMessage();
std::string CompletionMessage(const std::string& programBaseName);
std::string OldVersionQuestion();
std::string FoundQuestion();
std::string SameOrNewerQuestion(const std::string& installed, const std::string& shipped);
std::string QuestionTitle(const std::string& appName, const std::string& shippedVersion);
std::string CopyCaption(const std::string& appName);
std::string ReflectionCaption(const std::string& appName);

}  // namespace tmu
