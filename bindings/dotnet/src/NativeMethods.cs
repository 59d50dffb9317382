// The sixteen exports as the C header declares them, marshalled exactly.
// Every 32-bit result is an int (a long would turn -1 into 4294967295), a
// C bool result is one byte (the runtime's default is a four-byte BOOL,
// whose upper three bytes are whatever the register held), the name
// character is a byte, and the out-parameters are as wide as the header's
// pointers. Nothing here is checked: the wrapper types build on it.
using System.Runtime.InteropServices;

namespace ZentorOptimizer
{
    /// <summary>The library's exports, one to one. Call them in each family's
    /// order (see the README), or use <see cref="Gpu"/>, <see cref="Gamma"/>,
    /// <see cref="GammaPreview"/> and <see cref="Scaling"/>.</summary>
    public static class NativeMethods
    {
        /// <summary>The native library's name: ZentorOptimizer.dll on Windows,
        /// libZentorOptimizer.so on Linux, found by the runtime's usual
        /// native-library lookup.</summary>
        public const string Library = "ZentorOptimizer";

        // ---- GPU information ----

        /// <summary>The driver's status: 0 on success, -2 without an NVIDIA driver.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_Initialize();

        /// <summary>Number of NVIDIA GPUs, or -1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUCount();

        /// <summary>Selects GPU <paramref name="index"/> and fetches its name; the
        /// low 32 bits of its handle, or -1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxGetHandle(int index);

        /// <summary>Byte <paramref name="position"/> (0 to 63) of the selected GPU's name.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern byte ZentorNV_GPUxFullNameByChar(int position);

        /// <summary>Core count of the selected GPU, or -1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxCoreCount();

        /// <summary>Dedicated video memory of the selected GPU in kilobytes, or -1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxDedicatedVideoMemory();

        /// <summary>Available dedicated video memory of the selected GPU in kilobytes, or -1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxAvailableDedicatedVideoMemory();

        /// <summary>Graphics-engine utilisation of the selected GPU in percent, or -1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxUtilization();

        // ---- gamma control of the primary monitor ----

        /// <summary>Captures the primary monitor's rectangle and the gamma ramp in force.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void initMainGAMMARAMP();

        /// <summary>Builds a ramp from the captured one and offers it to the display.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void adjustMainGAMMARAMP(float redGamma, float greenGamma,
                                                      float blueGamma, float brightness);

        /// <summary>Entry <paramref name="index"/> (0 to 255) of the ramp last computed;
        /// another index leaves the three variables as they were.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void currentGAMMAelement(int index, out ushort red,
                                                      out ushort green, out ushort blue);

        /// <summary>Entry <paramref name="index"/> (0 to 255) of the captured ramp;
        /// another index leaves the three variables as they were.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void initialGAMMAelement(int index, out ushort red,
                                                      out ushort green, out ushort blue);

        /// <summary>Whether the monitor was captured. <paramref name="count"/> is
        /// always written; the four edges (right first) only when captured.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool rectMainDisplay(out short right, out short top, out short left,
                                                  out short bottom, out short count);

        // ---- scaling of the built-in display ----

        /// <summary>Finds the built-in display and returns its scaling percentage, or -1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int grabMainScreen();

        /// <summary>The found display's scaling percentage; 100 when the platform refuses.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int getMainScreenScaling();

        /// <summary>Sets the found display's scaling; false when it can't be read or
        /// the platform refuses.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool setMainScreenScaling(uint percent);
    }
}
