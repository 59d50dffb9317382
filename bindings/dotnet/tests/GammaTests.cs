using System;
using System.Linq;
using NUnit.Framework;

namespace ZentorOptimizer.Tests
{
    [TestFixture]
    public class GammaTests
    {
        // The simulated monitor's ramp before anyone adjusts it.
        private static readonly ushort[] Linear =
            Enumerable.Range(0, GammaRamp.Size).Select(i => (ushort)(i * 257)).ToArray();

        [SetUp]
        public void DefaultMachine()
        {
            SimulatedMachine.Reset();
        }

        // What the display shows: a fresh capture reads it (and becomes the
        // base of later adjustments).
        private static GammaRamp Shown()
        {
            Assert.IsNotNull(Gamma.Capture());
            return Gamma.Captured();
        }

        private static void AssertRamp(ushort[] expected, GammaRamp ramp, string what)
        {
            CollectionAssert.AreEqual(expected, ramp.Red, what + ": red");
            CollectionAssert.AreEqual(expected, ramp.Green, what + ": green");
            CollectionAssert.AreEqual(expected, ramp.Blue, what + ": blue");
        }

        [Test]
        public void CaptureReportsTheMonitorAndItsRamp()
        {
            MonitorRectangle? monitor = Gamma.Capture();
            Assert.IsTrue(monitor.HasValue);
            Assert.AreEqual(new MonitorRectangle(0, 0, 2560, 1600), monitor.Value);
            Assert.AreEqual(2560, monitor.Value.Width);
            Assert.AreEqual(1600, monitor.Value.Height);
            Assert.AreEqual(monitor, Gamma.Monitor());
            AssertRamp(Linear, Gamma.Captured(), "captured");
        }

        [Test]
        public void AdjustShapesEachChannelOfTheCapturedRamp()
        {
            Gamma.Capture();
            Gamma.Adjust(1f, 2f, 0.5f, 1f);
            GammaRamp current = Gamma.Current();
            CollectionAssert.AreEqual(Linear, current.Red, "gamma 1 keeps the captured channel");
            for (int i = 1; i < GammaRamp.Size - 1; ++i) {
                Assert.Greater(current.Green[i], Linear[i], "gamma 2 brightens entry " + i);
                Assert.Less(current.Blue[i], Linear[i], "gamma 0.5 darkens entry " + i);
            }
            AssertRamp(Linear, Gamma.Captured(), "the capture is left as it was");

            GammaRamp shown = Shown();
            CollectionAssert.AreEqual(current.Red, shown.Red);
            CollectionAssert.AreEqual(current.Green, shown.Green);
            CollectionAssert.AreEqual(current.Blue, shown.Blue);
        }

        [Test]
        public void BrightnessScalesTheRamp()
        {
            Gamma.Capture();
            Gamma.Adjust(1f, 1f, 1f, 0.5f);
            GammaRamp current = Gamma.Current();
            foreach (ushort[] channel in new[] { current.Red, current.Green, current.Blue }) {
                Assert.AreEqual(0, channel[0]);
                Assert.AreEqual(65535 / 2.0, channel[255], 1.0);
            }
            Gamma.Restore();
            AssertRamp(Linear, Shown(), "restored");
        }

        [TestCase(false)]
        [TestCase(true)]
        public void PreviewPutsTheCapturedRampBack(bool throwInside)
        {
            try {
                using (var preview = new GammaPreview(2f, 2f, 2f, 0.8f)) {
                    Assert.AreEqual(2560, preview.Monitor.Width);
                    Assert.AreNotEqual(Linear, Gamma.Current().Red, "the preview shows its setting");
                    preview.Show(1.5f, 1.5f, 1.5f, 1f);
                    Assert.AreNotEqual(Linear, Gamma.Current().Red);
                    if (throwInside)
                        throw new TimeoutException("the host gave up");
                }
            } catch (TimeoutException) {
                Assert.IsTrue(throwInside);
            }
            AssertRamp(Linear, Shown(), "after the preview");
        }

        [Test]
        public void PreviewEndsOnce()
        {
            var preview = new GammaPreview(2f, 2f, 2f, 1f);
            preview.Dispose();
            Assert.Throws<ObjectDisposedException>(() => preview.Show(1f, 1f, 1f, 0.5f));

            Gamma.Adjust(1f, 1f, 1f, 0.5f);  // the host's own setting, after the preview
            GammaRamp hosts = Gamma.Current();
            preview.Dispose();
            CollectionAssert.AreEqual(hosts.Red, Shown().Red, "a second Dispose restores nothing");
        }
    }

    // A module of its own: nothing captured yet.
    [TestFixture]
    public class GammaBeforeCaptureTests
    {
        [Test]
        public void NothingIsCapturedUntilTheMonitorIsFound()
        {
            SimulatedMachine.Reset();
            Assert.IsNull(Gamma.Monitor());
            var zero = new ushort[GammaRamp.Size];
            CollectionAssert.AreEqual(zero, Gamma.Captured().Green);
            CollectionAssert.AreEqual(zero, Gamma.Current().Green);

            SimulatedMachine.Fail("GetMonitorInfoW", 2);
            Assert.IsNull(Gamma.Capture());
            var refusal = Assert.Throws<InvalidOperationException>(() => new GammaPreview(2f, 2f, 2f, 1f));
            StringAssert.Contains("primary monitor", refusal.Message);
            CollectionAssert.AreEqual(zero, Gamma.Current().Green, "a refused preview shows nothing");

            // The monitor is found but its ramp can't be read.
            SimulatedMachine.Fail("GetDeviceGammaRamp", 1);
            refusal = Assert.Throws<InvalidOperationException>(() => new GammaPreview(2f, 2f, 2f, 1f));
            StringAssert.Contains("gamma ramp", refusal.Message);
            CollectionAssert.AreEqual(zero, Gamma.Current().Green, "a refused preview shows nothing");

            Assert.AreEqual(new MonitorRectangle(0, 0, 2560, 1600), Gamma.Capture());
        }
    }
}
