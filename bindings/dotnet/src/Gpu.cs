using System;
using System.Collections.Generic;
using System.Text;

namespace ZentorOptimizer
{
    /// <summary>The NVIDIA driver interface refused: it could not be initialised,
    /// the GPUs could not be counted, or a GPU could not be selected.</summary>
    public class GpuException : Exception
    {
        /// <summary>The export's result: the driver's status for the
        /// initialisation (-2: no NVIDIA driver), -1 for the others.</summary>
        public int Status { get; }

        /// <summary>A refusal with the export's result.</summary>
        public GpuException(string message, int status) : base(message)
        {
            Status = status;
        }
    }

    /// <summary>One NVIDIA GPU as read at its selection: name, core count,
    /// memory in kilobytes and utilisation in percent. A figure the driver
    /// does not give is null. Select the GPU again for fresh figures.</summary>
    public sealed class Gpu
    {
        // The module's name buffer: 64 bytes, zero-terminated.
        private const int NameLength = 64;

        /// <summary>The index the GPU was selected by, 0 to <see cref="Count"/> - 1.</summary>
        public int Index { get; }

        /// <summary>The low 32 bits of the driver's handle: an identifier only.</summary>
        public int Handle { get; }

        /// <summary>The full name, its bytes read as UTF-8 (a byte that is not
        /// UTF-8 becomes U+FFFD).</summary>
        public string Name { get; }

        /// <summary>Core count, or null.</summary>
        public int? CoreCount { get; }

        /// <summary>Dedicated video memory in kilobytes, or null.</summary>
        public int? DedicatedVideoMemoryKilobytes { get; }

        /// <summary>Available dedicated video memory in kilobytes, or null.</summary>
        public int? AvailableDedicatedVideoMemoryKilobytes { get; }

        /// <summary>Graphics-engine utilisation in percent, or null.</summary>
        public int? UtilizationPercent { get; }

        private Gpu(int index, int handle)
        {
            Index = index;
            Handle = handle;
            Name = ReadName();
            CoreCount = Available(NativeMethods.ZentorNV_GPUxCoreCount());
            DedicatedVideoMemoryKilobytes = Available(NativeMethods.ZentorNV_GPUxDedicatedVideoMemory());
            AvailableDedicatedVideoMemoryKilobytes =
                Available(NativeMethods.ZentorNV_GPUxAvailableDedicatedVideoMemory());
            UtilizationPercent = Available(NativeMethods.ZentorNV_GPUxUtilization());
        }

        /// <summary>Initialises the driver interface; first of the family's calls
        /// (again after each load of the native library).</summary>
        /// <exception cref="GpuException">The driver's status was not 0.</exception>
        public static void Initialize()
        {
            int status = NativeMethods.ZentorNV_Initialize();
            if (status != 0)
                throw new GpuException(
                    status == -2 ? "no NVIDIA driver is installed"
                                 : "the NVIDIA driver interface could not be initialised (status " +
                                       status + ")",
                    status);
        }

        /// <summary>The number of NVIDIA GPUs, after <see cref="Initialize"/>. The
        /// first count above 0 holds for the life of the native library.</summary>
        /// <exception cref="GpuException">The GPUs could not be counted.</exception>
        public static int Count()
        {
            int count = NativeMethods.ZentorNV_GPUCount();
            if (count < 0)
                throw new GpuException("the NVIDIA GPUs could not be counted", count);
            return count;
        }

        /// <summary>Selects GPU <paramref name="index"/> and reads it, after
        /// <see cref="Count"/>.</summary>
        /// <exception cref="GpuException">The index is not below the count, or the
        /// GPU's name could not be read; the GPU selected before stays selected.</exception>
        public static Gpu Select(int index)
        {
            int handle = NativeMethods.ZentorNV_GPUxGetHandle(index);
            if (handle == -1)
                throw new GpuException("GPU " + index + " can't be selected", handle);
            return new Gpu(index, handle);
        }

        /// <summary>Every NVIDIA GPU, in index order: initialises, counts and
        /// selects each in turn (the last one stays selected).</summary>
        /// <exception cref="GpuException">A step of the family refused.</exception>
        public static IList<Gpu> All()
        {
            Initialize();
            int count = Count();
            var gpus = new List<Gpu>(count);
            for (int index = 0; index < count; ++index)
                gpus.Add(Select(index));
            return gpus;
        }

        /// <summary>The name and index, for display.</summary>
        public override string ToString()
        {
            return "GPU " + Index + ": " + Name;
        }

        private static int? Available(int value)
        {
            return value == -1 ? (int?)null : value;
        }

        private static string ReadName()
        {
            var bytes = new byte[NameLength];
            int length = 0;
            while (length < NameLength) {
                byte character = NativeMethods.ZentorNV_GPUxFullNameByChar(length);
                if (character == 0)
                    break;
                bytes[length++] = character;
            }
            return Encoding.UTF8.GetString(bytes, 0, length);
        }
    }
}
