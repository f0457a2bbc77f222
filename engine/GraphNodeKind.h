// The kinds of node in the processing graph.
#pragma once

// Kinds 1 and 3 carry no processor and pass audio through. The graph's lookups
// add 5 (the plug-in node) and 6 (a spare id that is never assigned).
enum GraphNodeKind
{
    kGraphNodeFilePlayer = 0,
    kGraphNodeNoiseReduction = 1,
    kGraphNodeEqualizer = 2,
    kGraphNodeRoomCorrection = 3,
    kGraphNodeMeters = 4,
    kNumGraphNodeKinds = 5,
    kGraphNodePlugin = 5,
    kGraphNodeSpare = 6
};
