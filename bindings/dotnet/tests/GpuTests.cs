using System.Linq;
using NUnit.Framework;

namespace ZentorOptimizer.Tests
{
    // The module keeps its first count for life: every test here runs on a
    // machine of two GPUs, counted once.
    [TestFixture]
    public class GpuTests
    {
        private const string Name = "NVIDIA GeForce RTX 4060 Laptop GPU";

        [SetUp]
        public void TwoGpus()
        {
            SimulatedMachine.Reset();
            SimulatedMachine.SetGpuCount(2);
            Gpu.Initialize();
            Assert.AreEqual(2, Gpu.Count());
        }

        [Test]
        public void AllReadsEveryGpu()
        {
            var gpus = Gpu.All();
            Assert.AreEqual(2, gpus.Count);
            for (int index = 0; index < gpus.Count; ++index) {
                Gpu gpu = gpus[index];
                Assert.AreEqual(index, gpu.Index);
                Assert.AreEqual(Name, gpu.Name);
                Assert.AreEqual(3072, gpu.CoreCount);
                Assert.AreEqual(8 * 1024 * 1024, gpu.DedicatedVideoMemoryKilobytes);
                Assert.AreEqual(8 * 1024 * 1024 - 204800, gpu.AvailableDedicatedVideoMemoryKilobytes);
                Assert.AreEqual(17, gpu.UtilizationPercent);
                Assert.AreNotEqual(-1, gpu.Handle);
            }
            Assert.AreNotEqual(gpus[0].Handle, gpus[1].Handle);
        }

        [TestCase(2)]
        [TestCase(64)]
        [TestCase(-1)]
        public void IndexOutsideTheCountCantBeSelected(int index)
        {
            var refusal = Assert.Throws<GpuException>(() => Gpu.Select(index));
            Assert.AreEqual(-1, refusal.Status);
        }

        [Test]
        public void GpuWhoseNameCantBeReadCantBeSelected()
        {
            SimulatedMachine.Fail("NvAPI_GPU_GetFullName", -1);
            var refusal = Assert.Throws<GpuException>(() => Gpu.Select(1));
            Assert.AreEqual(-1, refusal.Status);
        }

        [TestCase("NvAPI_GPU_GetGpuCoreCount", true, false, false)]
        [TestCase("NvAPI_GPU_GetMemoryInfo", false, true, false)]
        [TestCase("NvAPI_GPU_GetDynamicPstatesInfoEx", false, false, true)]
        public void FigureTheDriverRefusesIsNull(string call, bool cores, bool memory, bool utilization)
        {
            SimulatedMachine.Fail(call, -1);
            Gpu gpu = Gpu.Select(0);
            Assert.AreEqual(Name, gpu.Name);
            Assert.AreEqual(cores, gpu.CoreCount == null, "core count");
            Assert.AreEqual(memory, gpu.DedicatedVideoMemoryKilobytes == null, "dedicated memory");
            Assert.AreEqual(memory, gpu.AvailableDedicatedVideoMemoryKilobytes == null, "available memory");
            Assert.AreEqual(utilization, gpu.UtilizationPercent == null, "utilisation");
        }

        [Test]
        public void RefusedInitialisationCarriesTheDriversStatus()
        {
            SimulatedMachine.Fail("NvAPI_Initialize", 2);
            var refusal = Assert.Throws<GpuException>(Gpu.Initialize);
            Assert.AreEqual(-1, refusal.Status);  // the simulated driver's NVAPI_ERROR
            Assert.Throws<GpuException>(() => Gpu.All());

            Assert.AreEqual(2, Gpu.All().Count);  // two failures only: the third initialises
        }
    }

    // A module of its own: nothing counted, nothing selected.
    [TestFixture]
    public class GpuBeforeCountTests
    {
        [Test]
        public void CountFollowsInitialisationAndSelectionFollowsCount()
        {
            SimulatedMachine.Reset();
            Assert.AreEqual(-1, Assert.Throws<GpuException>(() => Gpu.Count()).Status,
                            "counted before initialising");

            Gpu.Initialize();
            Assert.AreEqual(-1, Assert.Throws<GpuException>(() => Gpu.Select(0)).Status,
                            "selected before counting");

            SimulatedMachine.Fail("NvAPI_EnumPhysicalGPUs", 1);
            Assert.AreEqual(-1, Assert.Throws<GpuException>(() => Gpu.Count()).Status,
                            "the driver refused the enumeration");

            Assert.AreEqual(1, Gpu.Count());
            Assert.AreEqual("NVIDIA GeForce RTX 4060 Laptop GPU", Gpu.Select(0).Name);
            Assert.AreEqual(new[] { 0 }, Gpu.All().Select(gpu => gpu.Index).ToArray());
        }
    }
}
