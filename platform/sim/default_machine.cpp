/*
 * Builds the machines a test starts from: a bare one with the driver installed, and a default
 * laptop with one GPU, a monitor and two displays. Each call returns a fresh value, so changing
 * one result never alters the next; sim::load makes it the current machine.
 */
#include "platform/sim/machine.h"

namespace zentor::sim {

Machine emptyMachine()
{
    Machine machine;
    machine.nvidia.driverInstalled = true;
    return machine;
}

Machine defaultMachine()
{
    Machine machine;

    Gpu gpu;
    gpu.fullName = "NVIDIA GeForce RTX 4060 Laptop GPU";
    gpu.coreCount = 3072;
    gpu.dedicatedVideoMemory = 8 * 1024 * 1024;  // 8 GiB in kilobytes
    // 204800 KB is 200 MiB, leaving 8183808 KB.
    gpu.availableDedicatedVideoMemory = 8 * 1024 * 1024 - 204800;
    gpu.systemVideoMemory = 0;
    gpu.sharedSystemMemory = 16 * 1024 * 1024;
    // 6 GiB and 304 MiB, 6602752 KB in all.
    gpu.curAvailableDedicatedVideoMemory = 6 * 1024 * 1024 + 311296;
    gpu.utilization[0] = {true, 17};  // graphics engine
    gpu.utilization[1] = {true, 4};   // frame buffer
    gpu.utilization[2] = {true, 0};   // video engine
    gpu.utilization[3] = {true, 2};   // bus interface
    machine.nvidia.gpus.push_back(gpu);

    machine.monitor.rect = {0, 0, 2560, 1600};
    // 48 pixels shorter than the monitor at the bottom, so the two rectangles can be told apart.
    machine.monitor.workArea = {0, 0, 2560, 1552};
    machine.monitor.ramp = platform::linearGammaRamp();

    // Both displays share this adapter, so only their source and target ids distinguish them.
    const LUID adapter{0x0000D2B4, 0};

    DisplayPath panel;
    panel.adapter = adapter;
    panel.sourceId = 0;
    panel.targetId = 0x1100;
    panel.outputTechnology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL;
    panel.friendlyName = u"";  // built-in panels often report no name
    panel.scaling = {-1, 0, 4};  // recommended 125 %, from 100 % up to 225 %
    machine.paths.push_back(panel);

    DisplayPath external;
    external.adapter = adapter;
    external.sourceId = 1;
    external.targetId = 0x1101;
    external.outputTechnology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
    external.friendlyName = u"Studio 27";
    external.scaling = {0, 0, 2};  // recommended 100 %, up to 150 %
    machine.paths.push_back(external);

    return machine;
}

}  // namespace zentor::sim
