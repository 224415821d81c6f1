#pragma once
// Stand-in for the multimedia timers: one thread per timer, ticks on a steady_clock schedule,
// ticks never overlap. Kill stops the timer and joins its thread; it must never be called
// from the timer's own tick.
#include <chrono>
#include <cstdint>
#include <functional>

using TimerId = std::uint32_t;  // 0: no timer

// Starts a periodic timer that calls tick every period (the first call one period from now).
// Returns its id (never 0).
TimerId StartPeriodicTimer(std::chrono::milliseconds period, std::function<void()> tick);
// Stops the timer and waits until a tick in progress has returned. An id that is not
// running (0, already killed, unknown) does nothing.
void KillPeriodicTimer(TimerId id);
// True while the timer with this id runs.
bool PeriodicTimerRunning(TimerId id);

// When the tick after one that was due at `due` and returned at `now` is due: the first slot of
// the schedule (due + k * period, k >= 1) not before `now`. The slots a long tick overran are
// skipped rather than fired in a burst.
std::chrono::steady_clock::time_point NextTickTime(std::chrono::steady_clock::time_point due,
                                                   std::chrono::steady_clock::time_point now,
                                                   std::chrono::milliseconds period);
