using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Linq;
using System.Runtime.Serialization;
using System.Text;

namespace ZentorOptimizer
{
    /// <summary>The NVIDIA driver interface refused. The derived types say which
    /// step: <see cref="GpuDriverException"/>, <see cref="GpuCountException"/>,
    /// <see cref="GpuSelectionException"/>.</summary>
    [Serializable]
    public class GpuException : Exception
    {
        /// <summary>The export's result: the driver's status for the
        /// initialisation (-2: no NVIDIA driver), -1 for the others.</summary>
        public int Status { get; }

        /// <summary>A refusal with the export's result.</summary>
        /// <param name="message">What was refused, in words.</param>
        /// <param name="status">The export's result.</param>
        public GpuException(string message, int status) : base(message)
        {
            Status = status;
        }

        /// <summary>Reads a serialised refusal back.</summary>
        /// <param name="info">The serialised refusal.</param>
        /// <param name="context">Where it comes from.</param>
        protected GpuException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            Status = info.GetInt32(nameof(Status));
        }

        /// <summary>Serialises the refusal with its status.</summary>
        /// <param name="info">Where the refusal is written.</param>
        /// <param name="context">Where it goes.</param>
        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue(nameof(Status), Status);
        }
    }

    /// <summary>The driver interface's initialisation refused;
    /// <see cref="GpuException.Status"/> is the driver's status, and the message
    /// says what it means in the words zentor uses.</summary>
    [Serializable]
    public class GpuDriverException : GpuException
    {
        /// <summary>A refusal of the initialisation with the driver's status.</summary>
        /// <param name="status">The driver's status, not 0.</param>
        public GpuDriverException(int status) : base(Gpu.DriverWords(status), status)
        {
        }

        /// <summary>Reads a serialised refusal back.</summary>
        /// <param name="info">The serialised refusal.</param>
        /// <param name="context">Where it comes from.</param>
        protected GpuDriverException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
        }
    }

    /// <summary>The GPUs could not be counted (status -1): the driver refused the
    /// enumeration, or the interface is not initialised. The next count tries
    /// again.</summary>
    [Serializable]
    public class GpuCountException : GpuException
    {
        /// <summary>A refused count, with the reason.</summary>
        /// <param name="message">Why the GPUs could not be counted.</param>
        public GpuCountException(string message) : base(message, -1)
        {
        }

        /// <summary>Reads a serialised refusal back.</summary>
        /// <param name="info">The serialised refusal.</param>
        /// <param name="context">Where it comes from.</param>
        protected GpuCountException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
        }
    }

    /// <summary>GPU <see cref="Index"/> could not be selected (status -1): the
    /// interface is not initialised, the GPUs are not counted, there is no GPU
    /// at that index, or its name can't be read. The message says which.</summary>
    [Serializable]
    public class GpuSelectionException : GpuException
    {
        /// <summary>The index that was asked for.</summary>
        public int Index { get; }

        /// <summary>A refused selection of GPU <paramref name="index"/>.</summary>
        /// <param name="index">The index asked for.</param>
        /// <param name="reason">Why it can't be selected.</param>
        public GpuSelectionException(int index, string reason)
            : base("GPU " + index + " can't be selected: " + reason, -1)
        {
            Index = index;
        }

        /// <summary>Reads a serialised refusal back.</summary>
        /// <param name="info">The serialised refusal.</param>
        /// <param name="context">Where it comes from.</param>
        protected GpuSelectionException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            Index = info.GetInt32(nameof(Index));
        }

        /// <summary>Serialises the refusal with its status and index.</summary>
        /// <param name="info">Where the refusal is written.</param>
        /// <param name="context">Where it goes.</param>
        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue(nameof(Index), Index);
        }
    }

    /// <summary>The GPUs <see cref="Gpu.All"/> could read, in index order, and
    /// the indexes of those it could not select.</summary>
    public sealed class GpuList : ReadOnlyCollection<Gpu>
    {
        internal GpuList(IList<Gpu> gpus, IList<int> unselectable) : base(gpus)
        {
            Unselectable = new ReadOnlyCollection<int>(unselectable);
        }

        /// <summary>The indexes of the GPUs that could not be selected (their
        /// names can't be read); they are not in the list.</summary>
        public IReadOnlyList<int> Unselectable { get; }

        /// <summary>The GPUs, one line each, and those that can't be read.</summary>
        /// <returns>"GPU 0: NVIDIA ..." for each GPU, then "GPU 1 can't be
        /// read" for each unselectable one, a line each; "no NVIDIA GPU" when
        /// both are empty.</returns>
        public override string ToString()
        {
            var lines = this.Select(gpu => gpu.ToString())
                .Concat(Unselectable.Select(index => "GPU " + index + " can't be read")).ToList();
            return lines.Count == 0 ? "no NVIDIA GPU" : string.Join("\n", lines);
        }
    }

    /// <summary>One NVIDIA GPU as read at its selection: name, core count,
    /// memory in kilobytes and utilisation in percent. A figure the driver
    /// does not give is null. Select the GPU again for fresh figures.</summary>
    public sealed class Gpu : IEquatable<Gpu>
    {
        // The module's name buffer: 64 bytes, zero-terminated.
        private const int NameLength = 64;

        // What the binding saw of the family's order, for the words of a
        // refusal: the library answers -1 to every step out of order.
        private static bool initialized;
        private static int? counted;

        static Gpu()
        {
            LibraryLocation.Settle();
        }

        /// <summary>The index the GPU was selected by, 0 to <see cref="Count"/> - 1.</summary>
        public int Index { get; }

        /// <summary>The low 32 bits of the driver's handle: an identifier only.</summary>
        public int Handle { get; }

        /// <summary>The full name, <see cref="NameBytes"/> read as UTF-8 (a byte
        /// that is not UTF-8 becomes U+FFFD).</summary>
        public string Name { get; }

        /// <summary>The full name as the driver gives it, without its zero byte.</summary>
        public IReadOnlyList<byte> NameBytes { get; }

        /// <summary>Core count, or null.</summary>
        public int? CoreCount { get; }

        /// <summary>Dedicated video memory in kilobytes, or null.</summary>
        public int? DedicatedVideoMemoryKilobytes { get; }

        /// <summary>Available dedicated video memory in kilobytes, or null: what
        /// applications may allocate, the capacity after the driver's own
        /// reservation, not the memory free at the moment.</summary>
        public int? AvailableDedicatedVideoMemoryKilobytes { get; }

        /// <summary>Graphics-engine utilisation in percent, or null.</summary>
        public int? UtilizationPercent { get; }

        private Gpu(int index, int handle)
        {
            Index = index;
            Handle = handle;
            byte[] name = ReadName();
            NameBytes = Array.AsReadOnly(name);
            Name = Encoding.UTF8.GetString(name);
            CoreCount = Available(NativeMethods.ZentorNV_GPUxCoreCount());
            DedicatedVideoMemoryKilobytes = Available(NativeMethods.ZentorNV_GPUxDedicatedVideoMemory());
            AvailableDedicatedVideoMemoryKilobytes =
                Available(NativeMethods.ZentorNV_GPUxAvailableDedicatedVideoMemory());
            UtilizationPercent = Available(NativeMethods.ZentorNV_GPUxUtilization());
        }

        /// <summary>Initialises the driver interface; first of the family's calls
        /// (again after each load of the native library).</summary>
        /// <exception cref="GpuDriverException">The driver's status was not 0.</exception>
        public static void Initialize()
        {
            int status = NativeMethods.ZentorNV_Initialize();
            if (status != 0)
                throw new GpuDriverException(status);
            initialized = true;
        }

        /// <summary>The number of NVIDIA GPUs, after <see cref="Initialize"/>. The
        /// first count above 0 holds for the life of the native library.</summary>
        /// <returns>The number of NVIDIA GPUs, 0 or more.</returns>
        /// <exception cref="GpuCountException">The GPUs could not be counted.</exception>
        public static int Count()
        {
            int count = NativeMethods.ZentorNV_GPUCount();
            if (count < 0)
                throw new GpuCountException(initialized ? "the NVIDIA GPUs could not be counted"
                                                        : "the NVIDIA GPUs could not be counted: " +
                                                              NotInitialized);
            counted = count;
            return count;
        }

        /// <summary>Selects GPU <paramref name="index"/> and reads it, after
        /// <see cref="Count"/>.</summary>
        /// <param name="index">0 to the count less one.</param>
        /// <returns>The GPU with its figures as read now.</returns>
        /// <exception cref="GpuSelectionException">The GPU can't be selected; the
        /// one selected before stays selected.</exception>
        public static Gpu Select(int index)
        {
            int handle = NativeMethods.ZentorNV_GPUxGetHandle(index);
            if (handle == -1)
                throw new GpuSelectionException(index, WhySelectionFailed(index));
            return new Gpu(index, handle);
        }

        /// <summary>Every NVIDIA GPU that can be selected, in index order:
        /// initialises, counts and selects each in turn (the last one read stays
        /// selected). A GPU that can't be selected is left out and its index is
        /// in <see cref="GpuList.Unselectable"/>.</summary>
        /// <returns>The GPUs read, and the indexes of those that could not be.</returns>
        /// <exception cref="GpuDriverException">The initialisation refused.</exception>
        /// <exception cref="GpuCountException">The GPUs could not be counted.</exception>
        public static GpuList All()
        {
            Initialize();
            int count = Count();
            var gpus = new List<Gpu>(count);
            var unselectable = new List<int>();
            for (int index = 0; index < count; ++index) {
                try {
                    gpus.Add(Select(index));
                } catch (GpuSelectionException) {
                    unselectable.Add(index);
                }
            }
            return new GpuList(gpus, unselectable);
        }

        /// <summary>The index and the name, its control characters escaped as
        /// zentor prints them (\x1b, \u009b), for display.</summary>
        /// <returns>"GPU 0: NVIDIA GeForce ...", say.</returns>
        public override string ToString()
        {
            var text = new StringBuilder("GPU " + Index + ": ");
            foreach (char c in Name) {
                if (c < 0x20 || c == 0x7F)
                    text.Append("\\x").Append(((int)c).ToString("x2"));
                else if (c >= 0x80 && c <= 0x9F)  // C1 controls, which a terminal may obey too
                    text.Append("\\u").Append(((int)c).ToString("x4"));
                else
                    text.Append(c);
            }
            return text.ToString();
        }

        /// <summary>Whether <paramref name="other"/> is the same GPU read with the
        /// same figures: index, handle, name and every figure alike.</summary>
        /// <param name="other">Another GPU, or null.</param>
        /// <returns>True when all of them are equal.</returns>
        public bool Equals(Gpu other)
        {
            return !ReferenceEquals(other, null) && Index == other.Index && Handle == other.Handle &&
                   NameBytes.SequenceEqual(other.NameBytes) && CoreCount == other.CoreCount &&
                   DedicatedVideoMemoryKilobytes == other.DedicatedVideoMemoryKilobytes &&
                   AvailableDedicatedVideoMemoryKilobytes ==
                       other.AvailableDedicatedVideoMemoryKilobytes &&
                   UtilizationPercent == other.UtilizationPercent;
        }

        /// <summary>Whether <paramref name="other"/> is a <see cref="Gpu"/> equal to
        /// this one.</summary>
        /// <param name="other">Any object, or null.</param>
        /// <returns>True for an equal GPU.</returns>
        public override bool Equals(object other)
        {
            return Equals(other as Gpu);
        }

        /// <summary>A hash of the GPU and its figures.</summary>
        /// <returns>The same for equal GPUs.</returns>
        public override int GetHashCode()
        {
            unchecked {
                int hash = (Index * 397 ^ Handle) * 397 ^ (CoreCount ?? -1);
                hash = hash * 397 ^ (DedicatedVideoMemoryKilobytes ?? -1);
                hash = hash * 397 ^ (AvailableDedicatedVideoMemoryKilobytes ?? -1);
                hash = hash * 397 ^ (UtilizationPercent ?? -1);
                foreach (byte character in NameBytes)
                    hash = hash * 31 + character;
                return hash;
            }
        }

        /// <summary>Whether the two are equal GPUs (both null counts as equal).</summary>
        /// <param name="left">One GPU, or null.</param>
        /// <param name="right">The other, or null.</param>
        /// <returns>True when equal.</returns>
        public static bool operator ==(Gpu left, Gpu right)
        {
            return ReferenceEquals(left, null) ? ReferenceEquals(right, null) : left.Equals(right);
        }

        /// <summary>Whether the two differ.</summary>
        /// <param name="left">One GPU, or null.</param>
        /// <param name="right">The other, or null.</param>
        /// <returns>True when not equal.</returns>
        public static bool operator !=(Gpu left, Gpu right)
        {
            return !(left == right);
        }

        private const string NotInitialized =
            "the NVIDIA driver interface is not initialised (Gpu.Initialize first)";

        // The sentence for a status of the initialisation, in zentor's words.
        internal static string DriverWords(int status)
        {
            string words;
            switch (status) {
            case -2: words = "no NVIDIA driver is installed"; break;
            case -3: words = "the NVIDIA driver does not offer it"; break;
            case -6: words = "the NVIDIA kernel driver isn't loaded (no NVIDIA GPU was found)"; break;
            case -137: words = "this user may not use the NVIDIA driver"; break;
            default: words = "the NVIDIA driver reported an error"; break;
            }
            return "the NVIDIA driver interface is not available: " + words + " (status " +
                   status + ")";
        }

        private static string WhySelectionFailed(int index)
        {
            if (!initialized)
                return NotInitialized;
            if (counted == null)
                return "the GPUs are not counted (Gpu.Count first)";
            if (index < 0 || index >= counted.Value)
                return "there is no such GPU (NVIDIA GPUs: " + counted.Value + ")";
            return "its name can't be read";
        }

        private static int? Available(int value)
        {
            return value == -1 ? (int?)null : value;
        }

        private static byte[] ReadName()
        {
            var bytes = new List<byte>(NameLength);
            while (bytes.Count < NameLength) {
                byte character = NativeMethods.ZentorNV_GPUxFullNameByChar(bytes.Count);
                if (character == 0)
                    break;
                bytes.Add(character);
            }
            return bytes.ToArray();
        }
    }
}
