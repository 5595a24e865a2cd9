#pragma once

// WM_SIMULATOR_STATE values: what the device page shows for a simulated device.
enum SimulatorState {
    SimulatorStopped = 0,
    SimulatorStarted = 3, // channels attached, or a channel lost its source
    SimulatorFailed = 4,  // creation or start failed
};

// Receives every state change of a simulated device. PostSimulatorState is a post: it
// never blocks and never calls back into the manager, whatever thread calls it.
class ISimulatorStateSink {
public:
    virtual ~ISimulatorStateSink() = default;
    virtual void PostSimulatorState(int simulatorID, int state) = 0;
};
