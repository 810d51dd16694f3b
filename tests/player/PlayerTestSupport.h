#pragma once
// Waiting and measuring helpers shared by the player tests.
#include <functional>
#include <string>

class CPlaybinEngine;

// Sends audio to a clock-synchronised fakesink unless the environment names a sink.
void UseFakeAudioSink();
// Processes events until bCondition holds or nTimeoutMs pass; the final result.
bool WaitUntil(const std::function<bool()>& bCondition, int nTimeoutMs = 20000);
// Stream seconds played per wall second, measured over nMs of running the
// event loop; NaN when the position is unknown at either end.
double PlaybackSpeed(const CPlaybinEngine& engine, int nMs = 1500);
// What the engine reports, for failure messages.
std::string EngineState(const CPlaybinEngine& engine);
