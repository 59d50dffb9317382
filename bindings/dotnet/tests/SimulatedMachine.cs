// The simulated machine's controls, from its own library: the very file the
// native module links, so both see one machine.
using System;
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
        private static extern IntPtr zentor_sim_call_name(int index);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int zentor_sim_fail_with([MarshalAs(UnmanagedType.LPStr)] string call,
                                                       int times, int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int zentor_sim_set_gpu_name(int index, byte[] name);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern void zentor_sim_set_driver_installed(int installed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern void zentor_sim_set_monitor_rect(int left, int top, int right, int bottom);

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

        /// The next `times` calls of the platform function fail (with `status`,
        /// 0: the call's usual failure); -1 for all.
        public static void Fail(string call, int times, int status = 0)
        {
            Assert.AreEqual(0, zentor_sim_fail_with(call, times, status),
                            "the machine has no call " + call);
        }

        /// The name of call `index` of the machine's list, null past its end.
        public static string CallName(int index)
        {
            return Marshal.PtrToStringAnsi(zentor_sim_call_name(index));
        }

        /// Names GPU `index` with these bytes, as the driver would give them.
        public static void SetGpuName(int index, byte[] name)
        {
            var terminated = new byte[name.Length + 1];
            name.CopyTo(terminated, 0);
            Assert.AreEqual(0, zentor_sim_set_gpu_name(index, terminated));
        }

        public static void SetDriverInstalled(bool installed)
        {
            zentor_sim_set_driver_installed(installed ? 1 : 0);
        }

        public static void SetMonitorRect(int left, int top, int right, int bottom)
        {
            zentor_sim_set_monitor_rect(left, top, right, bottom);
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
