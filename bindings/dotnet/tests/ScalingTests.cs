using System.Linq;
using NUnit.Framework;

namespace ZentorOptimizer.Tests
{
    [TestFixture]
    public class ScalingTests
    {
        // The steps the simulated panel takes, relative to its recommended 125 %.
        private static int Step(int percent)
        {
            return Scaling.Percentages.ToList().IndexOf(percent) - 1;
        }

        [SetUp]
        public void DefaultMachine()
        {
            SimulatedMachine.Reset();
            Assert.AreEqual(125, Scaling.Grab());
        }

        [Test]
        public void GetReadsTheScalingAfresh()
        {
            SimulatedMachine.SetBuiltinScalingSteps(-1, 2, 4);
            Assert.AreEqual(175, Scaling.Get());
        }

        [TestCase(150u, true, 150)]
        [TestCase(125u, true, 125)]  // in force already
        [TestCase(500u, true, 225)]  // lowered to the panel's maximum
        [TestCase(2147483648u, true, 225)]  // past what an int holds: lowered too
        [TestCase(uint.MaxValue, true, 225)]
        [TestCase(90u, true, 100)]   // raised to 100
        [TestCase(0u, true, 100)]
        [TestCase(130u, false, 125)] // not a scaling step
        public void SetClampsOrRefuses(uint requested, bool taken, int after)
        {
            Assert.AreEqual(taken, Scaling.Set(requested));
            Assert.AreEqual(Step(after), SimulatedMachine.BuiltinScalingStep(), "the panel's step");
            Assert.AreEqual(after, Scaling.Get());
        }

        [Test]
        public void GrabThatFindsNoDisplayIsNullAndKeepsTheOneFound()
        {
            SimulatedMachine.Fail("QueryDisplayConfig", 1);
            Assert.IsNull(Scaling.Grab());
            Assert.IsTrue(Scaling.Set(150));
            Assert.AreEqual(150, Scaling.Get());
        }

        [Test]
        public void RefusedQueryReadsAs100()
        {
            SimulatedMachine.Fail("DisplayConfigGetDeviceInfo", -1);
            Assert.AreEqual(100, Scaling.Get());
        }

        [TestCase("DisplayConfigGetDeviceInfo")]  // the scaling can't be read
        [TestCase("DisplayConfigSetDeviceInfo")]  // the platform refuses the set
        public void RefusedSetIsFalseAndChangesNothing(string call)
        {
            SimulatedMachine.Fail(call, -1);
            Assert.IsFalse(Scaling.Set(150));
            Assert.AreEqual(Step(125), SimulatedMachine.BuiltinScalingStep());
        }
    }

    // A module of its own: no display grabbed yet.
    [TestFixture]
    public class ScalingBeforeGrabTests
    {
        [Test]
        public void SetIsRefusedUntilTheDisplayIsGrabbed()
        {
            SimulatedMachine.Reset();
            Assert.AreEqual(100, Scaling.Get(), "no display is known: the platform refuses");
            Assert.IsFalse(Scaling.Set(150));
            Assert.IsFalse(Scaling.Set(100));
            Assert.AreEqual(0, SimulatedMachine.BuiltinScalingStep(), "nothing reached the panel");

            Assert.AreEqual(125, Scaling.Grab());
            Assert.IsTrue(Scaling.Set(150));
            Assert.AreEqual(150, Scaling.Get());
        }
    }
}
