using System;
using System.Linq;
using System.Runtime.CompilerServices;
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
            Assert.IsTrue(Gamma.Capture().RampRead);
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
            GammaCapture captured = Gamma.Capture();
            Assert.IsTrue(captured.RampRead);
            MonitorRectangle? monitor = captured.Monitor;
            Assert.IsTrue(monitor.HasValue);
            Assert.IsTrue(new MonitorRectangle(0, 0, 2560, 1600) == monitor.Value);
            Assert.IsTrue(new MonitorRectangle(0, 0, 2560, 1601) != monitor.Value);
            Assert.AreEqual(new MonitorRectangle(0, 0, 2560, 1600).GetHashCode(), monitor.Value.GetHashCode());
            Assert.AreEqual(2560, monitor.Value.Width);
            Assert.AreEqual(1600, monitor.Value.Height);
            Assert.AreEqual(monitor, Gamma.Monitor());
            AssertRamp(Linear, Gamma.Captured(), "captured");
        }

        [Test]
        public void EdgesAreTheirLow16Bits()
        {
            SimulatedMachine.SetMonitorRect(-2560, 0, 40000, 70000);
            Assert.AreEqual(new MonitorRectangle(-2560, 0, 40000 - 65536, 70000 - 65536),
                            Gamma.Capture().Monitor);
        }

        [Test]
        public void PreviewInsidePreviewIsRefusedAndTheOuterOneRestores()
        {
            using (new GammaPreview(1.5f, 1.5f, 1.5f, 1f)) {
                GammaRamp showing = Gamma.Current();
                var refusal = Assert.Throws<InvalidOperationException>(
                    () => new GammaPreview(0.5f, 0.5f, 0.5f, 1f));
                StringAssert.Contains("showing already", refusal.Message);
                CollectionAssert.AreEqual(showing.Red, Gamma.Current().Red, "nothing else was shown");
                AssertRamp(Linear, Gamma.Captured(), "the capture is the outer preview's");
            }
            AssertRamp(Linear, Shown(), "after the preview");
            using (new GammaPreview(0.5f, 0.5f, 0.5f, 1f)) { }  // once the first has ended
        }

        [TestCase(0f, 1f, 1f, 1f, "redGamma")]
        [TestCase(1f, -1f, 1f, 1f, "greenGamma")]
        [TestCase(1f, 1f, float.NaN, 1f, "blueGamma")]
        [TestCase(float.PositiveInfinity, 1f, 1f, 1f, "redGamma")]
        [TestCase(1f, 1f, 1f, -0.1f, "brightness")]
        [TestCase(1f, 1f, 1f, 1.5f, "brightness")]
        [TestCase(1f, 1f, 1f, float.NaN, "brightness")]
        public void SettingOutOfRangeIsRefusedAndNothingIsOffered(float red, float green, float blue,
                                                                  float brightness, string argument)
        {
            using (var preview = new GammaPreview(1.1f, 1.1f, 1.1f, 1f)) {
                GammaRamp showing = Gamma.Current();
                var refusals = new TestDelegate[] {
                    () => Gamma.Adjust(red, green, blue, brightness),
                    () => preview.Show(red, green, blue, brightness),
                    () => new GammaPreview(red, green, blue, brightness),
                };
                foreach (TestDelegate refused in refusals) {
                    var refusal = Assert.Throws<ArgumentOutOfRangeException>(refused);
                    Assert.AreEqual(argument, refusal.ParamName);
                }
                CollectionAssert.AreEqual(showing.Red, Gamma.Current().Red, "nothing was offered");
                CollectionAssert.AreEqual(showing.Blue, Shown().Blue, "the display kept the preview");
            }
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

        // After a capture that succeeded, a later one that fails: what it reports
        // depends on the step that failed. Between the two captures the monitor
        // moves and the display shows another ramp, so that what is kept shows.
        [TestCase("GetMonitorInfoW", 2560, true)]  // everything is kept
        [TestCase("GetDC", 1920, false)]  // the new monitor; adjustments reach no display
        [TestCase("GetDeviceGammaRamp", 1920, true)]  // the new monitor over the earlier ramp
        public void CaptureThatFailsAfterAGoodOne(string call, int width, bool reachesDisplay)
        {
            Gamma.Capture();
            Gamma.Adjust(1.5f, 1.5f, 1.5f, 1f);
            SimulatedMachine.SetMonitorRect(0, 0, 1920, 1200);
            SimulatedMachine.Fail(call, 1);
            GammaCapture captured = Gamma.Capture();
            Assert.AreEqual(width, captured.Monitor.Value.Width);
            Assert.IsTrue(captured.RampRead);
            AssertRamp(Linear, Gamma.Captured(), "the earlier ramp is the base");

            Gamma.Adjust(0.5f, 0.5f, 0.5f, 1f);
            GammaRamp darker = Gamma.Current();
            Assert.AreEqual(reachesDisplay, darker.Red.SequenceEqual(Shown().Red),
                            "the adjustment reached the display");
        }

        [Test]
        public void CaptureAndRampSayWhatTheyHold()
        {
            Assert.AreEqual("2560 x 1600 at (0, 0), gamma ramp read", Gamma.Capture().ToString());
            Assert.AreEqual("no monitor captured", new GammaCapture(null, false).ToString());
            Assert.AreEqual("red 0 16448 32896 49344 65535, green 0 16448 32896 49344 65535, " +
                            "blue 0 16448 32896 49344 65535", Gamma.Captured().ToString());
        }

        // Made and dropped in a method of its own, so that nothing holds it.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static void ForgetAPreview()
        {
            new GammaPreview(2f, 2f, 2f, 0.5f);
        }

        [Test]
        public void PreviewNeverDisposedIsEndedByTheCollector()
        {
            ForgetAPreview();
            Assert.AreNotEqual(Linear, Gamma.Current().Red, "the forgotten preview showed");
            GC.Collect();
            GC.WaitForPendingFinalizers();
            AssertRamp(Linear, Shown(), "its finalizer put the ramp back");
            using (var next = new GammaPreview(1.5f, 1.5f, 1.5f, 1f))
                Assert.IsFalse(next.Restored);
        }

        [Test]
        public void DisposeTellsThroughRestored()
        {
            var preview = new GammaPreview(2f, 2f, 2f, 1f);
            Assert.IsFalse(preview.Restored, "while it lasts");
            preview.Dispose();
            Assert.IsTrue(preview.Restored);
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
            Assert.Throws<GammaNotCapturedException>(Gamma.Restore);

            SimulatedMachine.Fail("GetMonitorInfoW", 2);
            GammaCapture captured = Gamma.Capture();
            Assert.IsNull(captured.Monitor);
            Assert.IsFalse(captured.RampRead);
            var refusal = Assert.Throws<GammaNotCapturedException>(() => new GammaPreview(2f, 2f, 2f, 1f));
            Assert.AreEqual("the primary monitor can't be captured", refusal.Message);
            CollectionAssert.AreEqual(zero, Gamma.Current().Green, "a refused preview shows nothing");

            // The monitor is found but its ramp can't be read: nothing is built
            // on the all-zero ramp.
            SimulatedMachine.Fail("GetDeviceGammaRamp", -1);
            captured = Gamma.Capture();
            Assert.AreEqual(new MonitorRectangle(0, 0, 2560, 1600), captured.Monitor);
            Assert.IsFalse(captured.RampRead);
            foreach (TestDelegate refused in new TestDelegate[] {
                         () => Gamma.Adjust(2f, 2f, 2f, 1f), Gamma.Restore,
                         () => new GammaPreview(2f, 2f, 2f, 1f) }) {
                refusal = Assert.Throws<GammaNotCapturedException>(refused);
                Assert.AreEqual("the primary monitor's gamma ramp can't be read", refusal.Message);
            }
            CollectionAssert.AreEqual(zero, Gamma.Current().Green, "nothing was offered");

            SimulatedMachine.Fail("GetDeviceGammaRamp", 0);
            Assert.IsTrue(Gamma.Capture().RampRead);
        }
    }
}
