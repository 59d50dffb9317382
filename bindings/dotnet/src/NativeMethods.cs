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

        /// <summary>Under Mono on Linux, finds the native library where the
        /// program was given it and binds <see cref="Library"/> to that file:
        /// the folder of this assembly, a <c>runtimes/linux-x64/native</c>
        /// folder beside it (a build's output) or two folders up (the NuGet
        /// package's own), then each folder of <c>LD_LIBRARY_PATH</c>. Mono's
        /// own search, which looks in its library folder (<c>/usr/lib</c>)
        /// before <c>LD_LIBRARY_PATH</c>, is used only when none has it. The
        /// wrapper types do this before their first call; a host that calls
        /// these declarations directly calls it first, from a method other
        /// than the one making the calls (Mono binds an import when it
        /// compiles the method calling it). Does nothing elsewhere.</summary>
        /// <returns>The file bound, or null where none was found or the runtime
        /// is not Mono on Linux.</returns>
        public static string Locate()
        {
            return LibraryLocation.Settle();
        }

        // ---- GPU information ----

        /// <summary>Initialises the NVIDIA driver interface.</summary>
        /// <returns>The driver's status: 0 on success, -2 without an NVIDIA driver.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_Initialize();

        /// <summary>Counts the NVIDIA GPUs.</summary>
        /// <returns>The number of NVIDIA GPUs, or -1.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUCount();

        /// <summary>Selects GPU <paramref name="index"/> and fetches its name.</summary>
        /// <param name="index">0 to the count less one.</param>
        /// <returns>The low 32 bits of its handle, or -1.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxGetHandle(int index);

        /// <summary>One byte of the selected GPU's name.</summary>
        /// <param name="position">0 to 63.</param>
        /// <returns>Byte <paramref name="position"/> of the name; 0 at its end.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern byte ZentorNV_GPUxFullNameByChar(int position);

        /// <summary>Reads the selected GPU.</summary>
        /// <returns>Core count of the selected GPU, or -1.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxCoreCount();

        /// <summary>Reads the selected GPU.</summary>
        /// <returns>Dedicated video memory of the selected GPU in kilobytes, or -1.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxDedicatedVideoMemory();

        /// <summary>Reads the selected GPU.</summary>
        /// <returns>Available dedicated video memory of the selected GPU in kilobytes, or -1.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxAvailableDedicatedVideoMemory();

        /// <summary>Reads the selected GPU.</summary>
        /// <returns>Graphics-engine utilisation of the selected GPU in percent, or -1.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ZentorNV_GPUxUtilization();

        // ---- gamma control of the primary monitor ----

        /// <summary>Captures the primary monitor's rectangle and the gamma ramp in force.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void initMainGAMMARAMP();

        /// <summary>Builds a ramp from the captured one and offers it to the display.</summary>
        /// <param name="redGamma">Red's gamma, a positive finite number.</param>
        /// <param name="greenGamma">Green's gamma, a positive finite number.</param>
        /// <param name="blueGamma">Blue's gamma, a positive finite number.</param>
        /// <param name="brightness">0 to 1.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void adjustMainGAMMARAMP(float redGamma, float greenGamma,
                                                      float blueGamma, float brightness);

        /// <summary>Entry <paramref name="index"/> (0 to 255) of the ramp last computed;
        /// another index leaves the three variables as they were.</summary>
        /// <param name="index">0 to 255.</param>
        /// <param name="red">The entry's red value.</param>
        /// <param name="green">The entry's green value.</param>
        /// <param name="blue">The entry's blue value.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void currentGAMMAelement(int index, out ushort red,
                                                      out ushort green, out ushort blue);

        /// <summary>Entry <paramref name="index"/> (0 to 255) of the captured ramp;
        /// another index leaves the three variables as they were.</summary>
        /// <param name="index">0 to 255.</param>
        /// <param name="red">The entry's red value.</param>
        /// <param name="green">The entry's green value.</param>
        /// <param name="blue">The entry's blue value.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void initialGAMMAelement(int index, out ushort red,
                                                      out ushort green, out ushort blue);

        /// <summary>Whether the monitor was captured. <paramref name="count"/> is
        /// always written; the four edges (right first) only when captured.</summary>
        /// <param name="right">The right edge.</param>
        /// <param name="top">The top edge.</param>
        /// <param name="left">The left edge.</param>
        /// <param name="bottom">The bottom edge.</param>
        /// <param name="count">1 once the monitor was captured, else 0.</param>
        /// <returns>Whether the monitor was captured.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool rectMainDisplay(out short right, out short top, out short left,
                                                  out short bottom, out short count);

        // ---- scaling of the built-in display ----

        /// <summary>Finds the built-in display and remembers it.</summary>
        /// <returns>Its scaling percentage, or -1.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int grabMainScreen();

        /// <summary>Reads the found display's scaling.</summary>
        /// <returns>Its percentage; 100 when the platform refuses.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int getMainScreenScaling();

        /// <summary>Sets the found display's scaling.</summary>
        /// <param name="percent">The percentage asked for.</param>
        /// <returns>False when it can't be read or the platform refuses.</returns>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool setMainScreenScaling(uint percent);
    }
}
