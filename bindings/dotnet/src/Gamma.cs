using System;
using System.Runtime.Serialization;

namespace ZentorOptimizer
{
    /// <summary>The primary monitor's rectangle in screen coordinates, each edge
    /// as the native library gives it: the low 16 bits of the platform's 32-bit
    /// coordinate, signed, so an edge past 32767 reads negative.</summary>
    public struct MonitorRectangle : IEquatable<MonitorRectangle>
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

        /// <summary>Whether the four edges are the same.</summary>
        public bool Equals(MonitorRectangle other)
        {
            return Left == other.Left && Top == other.Top && Right == other.Right &&
                   Bottom == other.Bottom;
        }

        /// <summary>Whether <paramref name="other"/> is a rectangle with the same edges.</summary>
        public override bool Equals(object other)
        {
            return other is MonitorRectangle rectangle && Equals(rectangle);
        }

        /// <summary>A hash of the four edges.</summary>
        public override int GetHashCode()
        {
            unchecked {
                return ((Left * 397 ^ Top) * 397 ^ Right) * 397 ^ Bottom;
            }
        }

        /// <summary>Whether the two have the same edges.</summary>
        public static bool operator ==(MonitorRectangle left, MonitorRectangle right)
        {
            return left.Equals(right);
        }

        /// <summary>Whether the two differ in an edge.</summary>
        public static bool operator !=(MonitorRectangle left, MonitorRectangle right)
        {
            return !left.Equals(right);
        }
    }

    /// <summary>What <see cref="Gamma.Capture"/> got.</summary>
    public struct GammaCapture
    {
        /// <summary>What was captured.</summary>
        public GammaCapture(MonitorRectangle? monitor, bool rampRead)
        {
            Monitor = monitor;
            RampRead = rampRead;
        }

        /// <summary>The primary monitor's rectangle; null when no capture of it
        /// ever succeeded.</summary>
        public MonitorRectangle? Monitor { get; }

        /// <summary>Whether a ramp is captured to build from; false when the
        /// display's ramp could not be read (the captured ramp is all zero).</summary>
        public bool RampRead { get; }
    }

    /// <summary>No ramp is captured to build from or to put back: the primary
    /// monitor could not be captured, or its ramp could not be read. Nothing was
    /// offered to the display.</summary>
    [Serializable]
    public class GammaNotCapturedException : InvalidOperationException
    {
        /// <summary>A refusal saying which of the two is missing.</summary>
        public GammaNotCapturedException(string message) : base(message)
        {
        }

        /// <summary>Reads a serialised refusal back.</summary>
        protected GammaNotCapturedException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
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
        /// now, the base of every later <see cref="Adjust"/>, and says what it got.
        /// After an earlier success a capture that fails still reports the
        /// monitor, and the ramp captured before stays.</summary>
        public static GammaCapture Capture()
        {
            NativeMethods.initMainGAMMARAMP();
            return WhatIsCaptured(Monitor());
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
        /// 1 / its gamma (a positive finite number). The display may refuse it;
        /// nothing tells. Adjust(1, 1, 1, 1) puts the captured ramp back.</summary>
        /// <exception cref="ArgumentOutOfRangeException">A gamma that is not a
        /// positive finite number, or a brightness outside 0 to 1.</exception>
        /// <exception cref="GammaNotCapturedException">No ramp is captured.</exception>
        public static void Adjust(float redGamma, float greenGamma, float blueGamma,
                                  float brightness)
        {
            CheckSetting(redGamma, greenGamma, blueGamma, brightness);
            RequireRamp(WhatIsCaptured(Monitor()));
            NativeMethods.adjustMainGAMMARAMP(redGamma, greenGamma, blueGamma, brightness);
        }

        /// <summary>Puts the captured ramp back on the display.</summary>
        /// <exception cref="GammaNotCapturedException">No ramp is captured.</exception>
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

        internal static void CheckSetting(float redGamma, float greenGamma, float blueGamma,
                                          float brightness)
        {
            CheckGamma(redGamma, nameof(redGamma));
            CheckGamma(greenGamma, nameof(greenGamma));
            CheckGamma(blueGamma, nameof(blueGamma));
            if (!(brightness >= 0f && brightness <= 1f))  // NaN fails both
                throw new ArgumentOutOfRangeException(nameof(brightness), brightness,
                                                      "must be a number from 0 to 1");
        }

        private static void CheckGamma(float gamma, string name)
        {
            if (float.IsNaN(gamma) || float.IsInfinity(gamma) || gamma <= 0f)
                throw new ArgumentOutOfRangeException(name, gamma, "must be a positive finite number");
        }

        internal static MonitorRectangle RequireRamp(GammaCapture captured)
        {
            if (!captured.Monitor.HasValue)
                throw new GammaNotCapturedException("the primary monitor can't be captured");
            if (!captured.RampRead)
                throw new GammaNotCapturedException("the primary monitor's gamma ramp can't be read");
            return captured.Monitor.Value;
        }

        // A ramp that could not be read stays all zero: building on it, or
        // putting it back, would mean a black screen.
        private static GammaCapture WhatIsCaptured(MonitorRectangle? monitor)
        {
            bool rampRead = false;
            for (int index = 0; monitor.HasValue && !rampRead && index < GammaRamp.Size; ++index) {
                ushort red, green, blue;
                NativeMethods.initialGAMMAelement(index, out red, out green, out blue);
                rampRead = red != 0 || green != 0 || blue != 0;
            }
            return new GammaCapture(monitor, rampRead);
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
    /// made, and puts it back when disposed. One at a time: the library holds one
    /// captured ramp, so a preview made while another lasts is refused. Make no
    /// other capture while it lasts: the ramp put back is the one captured
    /// last.</summary>
    /// <example><code>
    /// using (var preview = new GammaPreview(1.2f, 1.2f, 1.2f, 0.9f))
    ///     Thread.Sleep(5000);
    /// </code></example>
    public sealed class GammaPreview : IDisposable
    {
        private static bool showing;
        private bool disposed;

        /// <summary>Captures the primary monitor and the ramp in force, then shows
        /// the given settings.</summary>
        /// <exception cref="ArgumentOutOfRangeException">A gamma that is not a
        /// positive finite number, or a brightness outside 0 to 1.</exception>
        /// <exception cref="GammaNotCapturedException">The primary monitor or its
        /// gamma ramp can't be captured.</exception>
        /// <exception cref="InvalidOperationException">Another preview is showing.</exception>
        /// <remarks>Nothing is shown when it throws.</remarks>
        public GammaPreview(float redGamma, float greenGamma, float blueGamma, float brightness)
        {
            Gamma.CheckSetting(redGamma, greenGamma, blueGamma, brightness);
            if (showing)
                throw new InvalidOperationException(
                    "a gamma preview is showing already: dispose of it before making another");
            Monitor = Gamma.RequireRamp(Gamma.Capture());
            NativeMethods.adjustMainGAMMARAMP(redGamma, greenGamma, blueGamma, brightness);
            showing = true;
        }

        /// <summary>The primary monitor's rectangle at the capture.</summary>
        public MonitorRectangle Monitor { get; }

        /// <summary>Shows other settings, built from the captured ramp as well.</summary>
        /// <exception cref="ArgumentOutOfRangeException">A gamma that is not a
        /// positive finite number, or a brightness outside 0 to 1.</exception>
        /// <exception cref="ObjectDisposedException">The preview has ended.</exception>
        public void Show(float redGamma, float greenGamma, float blueGamma, float brightness)
        {
            if (disposed)
                throw new ObjectDisposedException(nameof(GammaPreview));
            Gamma.Adjust(redGamma, greenGamma, blueGamma, brightness);
        }

        /// <summary>Puts the captured ramp back, once.</summary>
        /// <exception cref="GammaNotCapturedException">A capture made during the
        /// preview read no ramp, so there is none to put back.</exception>
        public void Dispose()
        {
            if (disposed)
                return;
            disposed = true;
            showing = false;
            Gamma.Restore();
        }
    }
}
