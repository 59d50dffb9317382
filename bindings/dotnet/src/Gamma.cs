using System;

namespace ZentorOptimizer
{
    /// <summary>The primary monitor's rectangle in screen coordinates, each edge
    /// as the native library gives it: its low 16 bits, signed.</summary>
    public struct MonitorRectangle
    {
        /// <summary>The edges as the native library gives them.</summary>
        public MonitorRectangle(int left, int top, int right, int bottom)
        {
            Left = left;
            Top = top;
            Right = right;
            Bottom = bottom;
        }

        /// <summary>Left edge.</summary>
        public int Left { get; }

        /// <summary>Top edge.</summary>
        public int Top { get; }

        /// <summary>Right edge, exclusive.</summary>
        public int Right { get; }

        /// <summary>Bottom edge, exclusive.</summary>
        public int Bottom { get; }

        /// <summary>Right minus left.</summary>
        public int Width { get { return Right - Left; } }

        /// <summary>Bottom minus top.</summary>
        public int Height { get { return Bottom - Top; } }

        /// <summary>Size and position, for display.</summary>
        public override string ToString()
        {
            return Width + " x " + Height + " at (" + Left + ", " + Top + ")";
        }
    }

    /// <summary>A gamma ramp: 256 entries for each of red, green and blue.</summary>
    public sealed class GammaRamp
    {
        /// <summary>Entries per channel.</summary>
        public const int Size = 256;

        /// <summary>An all-zero ramp.</summary>
        public GammaRamp()
        {
            Red = new ushort[Size];
            Green = new ushort[Size];
            Blue = new ushort[Size];
        }

        /// <summary>The red channel's entries.</summary>
        public ushort[] Red { get; }

        /// <summary>The green channel's entries.</summary>
        public ushort[] Green { get; }

        /// <summary>The blue channel's entries.</summary>
        public ushort[] Blue { get; }
    }

    /// <summary>Gamma control of the primary monitor. <see cref="Capture"/> comes
    /// first; every adjustment is built from the ramp it captured.</summary>
    public static class Gamma
    {
        /// <summary>Captures the primary monitor's rectangle and the ramp in force
        /// now, the base of every later <see cref="Adjust"/>. Null when the monitor
        /// was never captured. After an earlier success a capture that fails
        /// still reports the monitor, and the ramp captured before stays.</summary>
        public static MonitorRectangle? Capture()
        {
            NativeMethods.initMainGAMMARAMP();
            return Monitor();
        }

        /// <summary>The rectangle of the last capture, or null when the monitor
        /// was never captured.</summary>
        public static MonitorRectangle? Monitor()
        {
            short right, top, left, bottom, count;
            if (!NativeMethods.rectMainDisplay(out right, out top, out left, out bottom, out count))
                return null;
            return new MonitorRectangle(left, top, right, bottom);
        }

        /// <summary>Offers the display a ramp built from the captured one: each
        /// channel scaled by <paramref name="brightness"/> (0 to 1) and raised to
        /// 1 / its gamma. The display may refuse it; nothing tells. Adjust(1, 1,
        /// 1, 1) puts the captured ramp back.</summary>
        public static void Adjust(float redGamma, float greenGamma, float blueGamma,
                                  float brightness)
        {
            NativeMethods.adjustMainGAMMARAMP(redGamma, greenGamma, blueGamma, brightness);
        }

        /// <summary>Puts the captured ramp back on the display.</summary>
        public static void Restore()
        {
            Adjust(1f, 1f, 1f, 1f);
        }

        /// <summary>The ramp <see cref="Capture"/> read: all zero before any
        /// capture, and when the display's ramp could not be read.</summary>
        public static GammaRamp Captured()
        {
            return Read(NativeMethods.initialGAMMAelement);
        }

        /// <summary>The ramp the last <see cref="Adjust"/> computed, whether the
        /// display took it or not; all zero before any adjustment.</summary>
        public static GammaRamp Current()
        {
            return Read(NativeMethods.currentGAMMAelement);
        }

        private delegate void ElementReader(int index, out ushort red, out ushort green,
                                            out ushort blue);

        private static GammaRamp Read(ElementReader element)
        {
            var ramp = new GammaRamp();
            for (int index = 0; index < GammaRamp.Size; ++index)
                element(index, out ramp.Red[index], out ramp.Green[index], out ramp.Blue[index]);
            return ramp;
        }
    }

    /// <summary>Shows gamma settings for a while: captures the ramp in force when
    /// made, and puts it back when disposed. Make no other capture while it
    /// lasts: the ramp put back is the one captured last.</summary>
    /// <example><code>
    /// using (var preview = new GammaPreview(1.2f, 1.2f, 1.2f, 0.9f))
    ///     Thread.Sleep(5000);
    /// </code></example>
    public sealed class GammaPreview : IDisposable
    {
        private bool disposed;

        /// <summary>Captures the primary monitor and the ramp in force.</summary>
        /// <exception cref="InvalidOperationException">The primary monitor or its
        /// gamma ramp can't be captured.</exception>
        public GammaPreview()
        {
            MonitorRectangle? monitor = Gamma.Capture();
            if (!monitor.HasValue)
                throw new InvalidOperationException("the primary monitor can't be captured");
            // A ramp that could not be read stays all zero: building on it, or
            // putting it back, would mean a black screen.
            if (IsAllZero(Gamma.Captured()))
                throw new InvalidOperationException("the primary monitor's gamma ramp can't be read");
            Monitor = monitor.Value;
        }

        private static bool IsAllZero(GammaRamp ramp)
        {
            for (int i = 0; i < GammaRamp.Size; ++i)
                if (ramp.Red[i] != 0 || ramp.Green[i] != 0 || ramp.Blue[i] != 0)
                    return false;
            return true;
        }

        /// <summary>Captures, then shows the given settings.</summary>
        /// <exception cref="InvalidOperationException">The primary monitor can't be
        /// captured; nothing was shown.</exception>
        public GammaPreview(float redGamma, float greenGamma, float blueGamma, float brightness)
            : this()
        {
            Show(redGamma, greenGamma, blueGamma, brightness);
        }

        /// <summary>The primary monitor's rectangle at the capture.</summary>
        public MonitorRectangle Monitor { get; }

        /// <summary>Shows other settings, built from the captured ramp as well.</summary>
        /// <exception cref="ObjectDisposedException">The preview has ended.</exception>
        public void Show(float redGamma, float greenGamma, float blueGamma, float brightness)
        {
            if (disposed)
                throw new ObjectDisposedException(nameof(GammaPreview));
            Gamma.Adjust(redGamma, greenGamma, blueGamma, brightness);
        }

        /// <summary>Puts the captured ramp back, once.</summary>
        public void Dispose()
        {
            if (disposed)
                return;
            disposed = true;
            Gamma.Restore();
        }
    }
}
