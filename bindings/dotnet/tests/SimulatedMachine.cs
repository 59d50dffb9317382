// The simulated machine's controls, from its own library: the native module
// links the same library, so both see one machine.
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace ZentorOptimizer.Tests
{
    internal static class SimulatedMachine
    {
        private const string Library = "ZentorSim";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern void zentor_sim_reset();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int zentor_sim_fail([MarshalAs(UnmanagedType.LPStr)] string call, int times);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int zentor_sim_set_builtin_scaling(int minimum, int current, int maximum);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int zentor_sim_builtin_scaling(out int minimum, out int current, out int maximum);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int zentor_sim_set_gpu_count(int count);

        /// The default machine: one GPU, a 2560 x 1600 primary monitor with a
        /// linear ramp, a built-in panel at 125 % (steps -1 to 4 around it).
        public static void Reset()
        {
            zentor_sim_reset();
        }

        /// The next `times` calls of the platform function fail; -1 for all.
        public static void Fail(string call, int times)
        {
            Assert.AreEqual(0, zentor_sim_fail(call, times), "the machine has no call " + call);
        }

        public static void SetBuiltinScalingSteps(int minimum, int current, int maximum)
        {
            Assert.AreEqual(0, zentor_sim_set_builtin_scaling(minimum, current, maximum));
        }

        /// The built-in display's current step, relative to its recommended scaling.
        public static int BuiltinScalingStep()
        {
            int minimum, current, maximum;
            Assert.AreEqual(0, zentor_sim_builtin_scaling(out minimum, out current, out maximum));
            return current;
        }

        public static void SetGpuCount(int count)
        {
            Assert.AreEqual(0, zentor_sim_set_gpu_count(count));
        }
    }
}
