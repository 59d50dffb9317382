using System;
using System.IO;
using System.Linq;
using System.Runtime.Serialization.Formatters.Binary;
using System.Text;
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
            GpuList gpus = Gpu.All();
            Assert.AreEqual(2, gpus.Count);
            CollectionAssert.IsEmpty(gpus.Unselectable);
            for (int index = 0; index < gpus.Count; ++index) {
                Gpu gpu = gpus[index];
                Assert.AreEqual(index, gpu.Index);
                Assert.AreEqual(Name, gpu.Name);
                CollectionAssert.AreEqual(Encoding.ASCII.GetBytes(Name), gpu.NameBytes);
                Assert.AreEqual(3072, gpu.CoreCount);
                Assert.AreEqual(8 * 1024 * 1024, gpu.DedicatedVideoMemoryKilobytes);
                Assert.AreEqual(8 * 1024 * 1024 - 204800, gpu.AvailableDedicatedVideoMemoryKilobytes);
                Assert.AreEqual(17, gpu.UtilizationPercent);
                Assert.AreNotEqual(-1, gpu.Handle);
            }
            Assert.AreNotEqual(gpus[0].Handle, gpus[1].Handle);
        }

        [Test]
        public void AllListsTheGpusThatCanBeSelectedAndNamesTheOthers()
        {
            SimulatedMachine.Fail("NvAPI_GPU_GetFullName", 10);  // every try for GPU 0
            GpuList gpus = Gpu.All();
            CollectionAssert.AreEqual(new[] { 1 }, gpus.Select(gpu => gpu.Index).ToArray());
            CollectionAssert.AreEqual(new[] { 0 }, gpus.Unselectable);
        }

        [TestCase(2)]
        [TestCase(64)]
        [TestCase(-1)]
        public void IndexOutsideTheCountCantBeSelected(int index)
        {
            var refusal = Assert.Throws<GpuSelectionException>(() => Gpu.Select(index));
            Assert.AreEqual(-1, refusal.Status);
            Assert.AreEqual(index, refusal.Index);
            Assert.AreEqual("GPU " + index + " can't be selected: there is no such GPU (NVIDIA GPUs: 2)",
                            refusal.Message);
        }

        [Test]
        public void GpuWhoseNameCantBeReadCantBeSelected()
        {
            SimulatedMachine.Fail("NvAPI_GPU_GetFullName", -1);
            var refusal = Assert.Throws<GpuSelectionException>(() => Gpu.Select(1));
            Assert.AreEqual(-1, refusal.Status);
            StringAssert.EndsWith("its name can't be read", refusal.Message);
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
            var refusal = Assert.Throws<GpuDriverException>(Gpu.Initialize);
            Assert.AreEqual(-1, refusal.Status);  // the simulated driver's NVAPI_ERROR
            Assert.Throws<GpuDriverException>(() => Gpu.All());

            Assert.AreEqual(2, Gpu.All().Count);  // two failures only: the third initialises
        }

        // The words zentor uses for each status of the initialisation.
        [TestCase(-1, "the NVIDIA driver reported an error")]
        [TestCase(-3, "the NVIDIA driver does not offer it")]
        [TestCase(-6, "the NVIDIA kernel driver isn't loaded (no NVIDIA GPU was found)")]
        [TestCase(-137, "this user may not use the NVIDIA driver")]
        [TestCase(-101, "the NVIDIA driver reported an error")]
        public void RefusedInitialisationSaysWhatTheStatusMeans(int status, string words)
        {
            SimulatedMachine.Fail("NvAPI_Initialize", 1, status);
            var refusal = Assert.Throws<GpuDriverException>(Gpu.Initialize);
            Assert.AreEqual(status, refusal.Status);
            Assert.AreEqual("the NVIDIA driver interface is not available: " + words +
                            " (status " + status + ")", refusal.Message);
        }

        [Test]
        public void WithoutTheDriverTheStatusIsMinus2()
        {
            SimulatedMachine.SetDriverInstalled(false);
            var refusal = Assert.Throws<GpuDriverException>(Gpu.Initialize);
            Assert.AreEqual(-2, refusal.Status);
            Assert.AreEqual("the NVIDIA driver interface is not available: no NVIDIA driver is " +
                            "installed (status -2)", refusal.Message);
        }

        [Test]
        public void NameIsDecodedWithReplacementKeptAsBytesAndShownEscaped()
        {
            byte[] name = { 0x47, 0x50, 0x55, 0x1B, 0x5B, 0x32, 0x4A, 0xFF, 0xC2, 0x9B, 0x7F, 0xC3, 0xA9 };
            SimulatedMachine.SetGpuName(1, name);
            Gpu gpu = Gpu.Select(1);
            CollectionAssert.AreEqual(name, gpu.NameBytes);
            Assert.AreEqual("GPU\u001b[2J\ufffd\u009b\u007f\u00e9", gpu.Name);
            Assert.AreEqual("GPU 1: GPU\\x1b[2J\ufffd\\u009b\\x7f\u00e9", gpu.ToString());
        }

        [Test]
        public void GpusReadAlikeAreEqualAndTheListSaysWhatItHolds()
        {
            Gpu first = Gpu.Select(0), again = Gpu.Select(0), second = Gpu.Select(1);
            Assert.IsTrue(first.Equals(again) && first == again && !(first != again));
            Assert.AreEqual(first.GetHashCode(), again.GetHashCode());
            Assert.IsFalse(first.Equals(second) || first == second, "another GPU");
            Assert.IsFalse(first.Equals((object)null) || first == null || null == first);
            Assert.IsTrue((Gpu)null == null);
            SimulatedMachine.Fail("NvAPI_GPU_GetDynamicPstatesInfoEx", -1);
            Assert.AreNotEqual(first, Gpu.Select(0), "the same GPU with another figure");

            SimulatedMachine.Fail("NvAPI_GPU_GetFullName", 10);  // every try for GPU 0
            Assert.AreEqual("GPU 1: " + Name + "\nGPU 0 can't be read", Gpu.All().ToString());
        }

        [Test]
        public void RefusalsSurviveSerialisation()
        {
            var formatter = new BinaryFormatter();
            var stream = new MemoryStream();
            formatter.Serialize(stream, new object[] {
                new GpuDriverException(-2), new GpuCountException("not counted"),
                new GpuSelectionException(3, "no such GPU"),
                new GammaNotCapturedException("not captured") });
            stream.Position = 0;
            var back = (object[])formatter.Deserialize(stream);
            Assert.AreEqual(-2, ((GpuDriverException)back[0]).Status);
            StringAssert.Contains("no NVIDIA driver", ((GpuException)back[0]).Message);
            Assert.AreEqual(-1, ((GpuCountException)back[1]).Status);
            Assert.AreEqual(3, ((GpuSelectionException)back[2]).Index);
            Assert.AreEqual("not captured", ((GammaNotCapturedException)back[3]).Message);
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
            var selection = Assert.Throws<GpuSelectionException>(() => Gpu.Select(0));
            StringAssert.Contains("not initialised (Gpu.Initialize first)", selection.Message);
            var count = Assert.Throws<GpuCountException>(() => Gpu.Count());
            Assert.AreEqual(-1, count.Status, "counted before initialising");
            StringAssert.Contains("not initialised (Gpu.Initialize first)", count.Message);

            Gpu.Initialize();
            selection = Assert.Throws<GpuSelectionException>(() => Gpu.Select(0));
            Assert.AreEqual(-1, selection.Status, "selected before counting");
            StringAssert.EndsWith("the GPUs are not counted (Gpu.Count first)", selection.Message);

            SimulatedMachine.Fail("NvAPI_EnumPhysicalGPUs", 1);
            count = Assert.Throws<GpuCountException>(() => Gpu.Count());
            Assert.AreEqual("the NVIDIA GPUs could not be counted", count.Message,
                            "the driver refused the enumeration");

            Assert.AreEqual(1, Gpu.Count());
            Assert.AreEqual("NVIDIA GeForce RTX 4060 Laptop GPU", Gpu.Select(0).Name);
            Assert.AreEqual(new[] { 0 }, Gpu.All().Select(gpu => gpu.Index).ToArray());
        }
    }
}
