using System;
using System.Globalization;
using System.Linq;
using System.Runtime.Serialization;

namespace ZentorOptimizer
{
    /// <summary>The primary monitor's rectangle in screen coordinates, each edge
    /// as the native library gives it: the low 16 bits of the platform's 32-bit
    /// coordinate, signed, so an edge past 32767 reads negative.</summary>
    public struct MonitorRectangle : IEquatable<MonitorRectangle>
    {
        /// <summary>The edges as the native library gives them.</summary>
        /// <param name="left">Left edge.</param>
        /// <param name="top">Top edge.</param>
        /// <param name="right">Right edge, exclusive.</param>
        /// <param name="bottom">Bottom edge, exclusive.</param>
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
        /// <returns>"2560 x 1600 at (0, 0)", say.</returns>
        public override string ToString()
        {
            return Width + " x " + Height + " at (" + Left + ", " + Top + ")";
        }

        /// <summary>Whether the four edges are the same.</summary>
        /// <param name="other">The rectangle to compare with.</param>
        /// <returns>True when every edge is the same.</returns>
        public bool Equals(MonitorRectangle other)
        {
            return Left == other.Left && Top == other.Top && Right == other.Right &&
                   Bottom == other.Bottom;
        }

        /// <summary>Whether <paramref name="other"/> is a rectangle with the same edges.</summary>
        /// <param name="other">Any object, or null.</param>
        /// <returns>True for a rectangle with the same edges.</returns>
        public override bool Equals(object other)
        {
            return other is MonitorRectangle rectangle && Equals(rectangle);
        }

        /// <summary>A hash of the four edges.</summary>
        /// <returns>The same for equal rectangles.</returns>
        public override int GetHashCode()
        {
            unchecked {
                return ((Left * 397 ^ Top) * 397 ^ Right) * 397 ^ Bottom;
            }
        }

        /// <summary>Whether the two have the same edges.</summary>
        /// <param name="left">One rectangle.</param>
        /// <param name="right">The other.</param>
        /// <returns>True when every edge is the same.</returns>
        public static bool operator ==(MonitorRectangle left, MonitorRectangle right)
        {
            return left.Equals(right);
        }

        /// <summary>Whether the two differ in an edge.</summary>
        /// <param name="left">One rectangle.</param>
        /// <param name="right">The other.</param>
        /// <returns>True when an edge differs.</returns>
        public static bool operator !=(MonitorRectangle left, MonitorRectangle right)
        {
            return !left.Equals(right);
        }
    }

    /// <summary>What <see cref="Gamma.Capture"/> got.</summary>
    public struct GammaCapture
    {
        /// <summary>What was captured.</summary>
        /// <param name="monitor">The primary monitor's rectangle, or null.</param>
        /// <param name="rampRead">Whether a ramp is captured to build from.</param>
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

        /// <summary>What was captured, in words.</summary>
        /// <returns>"2560 x 1600 at (0, 0), gamma ramp read", "2560 x 1600 at (0,
        /// 0), gamma ramp not read" or "no monitor captured".</returns>
        public override string ToString()
        {
            if (!Monitor.HasValue)
                return "no monitor captured";
            return Monitor.Value + (RampRead ? ", gamma ramp read" : ", gamma ramp not read");
        }
    }

    /// <summary>No ramp is captured to build from or to put back: the primary
    /// monitor could not be captured, or its ramp could not be read. Nothing was
    /// offered to the display.</summary>
    [Serializable]
    public class GammaNotCapturedException : InvalidOperationException
    {
        /// <summary>A refusal saying which of the two is missing.</summary>
        /// <param name="message">Which of the two is missing, in words.</param>
        public GammaNotCapturedException(string message) : base(message)
        {
        }

        /// <summary>Reads a serialised refusal back.</summary>
        /// <param name="info">The serialised refusal.</param>
        /// <param name="context">Where it comes from.</param>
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

        /// <summary>Five entries of each channel, for display.</summary>
        /// <returns>"red 0 16448 32896 49344 65535, green ..., blue ...": entries
        /// 0, 64, 128, 192 and 255, as zentor shows a ramp.</returns>
        public override string ToString()
        {
            return "red " + Entries(Red) + ", green " + Entries(Green) + ", blue " + Entries(Blue);
        }

        private static string Entries(ushort[] channel)
        {
            return string.Join(" ", new[] { 0, 64, 128, 192, 255 }.Select(i => channel[i].ToString(
                CultureInfo.InvariantCulture)));
        }
    }

    /// <summary>Gamma control of the primary monitor. <see cref="Capture"/> comes
    /// first; every adjustment is built from the ramp it captured.</summary>
    public static class Gamma
    {
        static Gamma()
        {
            LibraryLocation.Settle();
        }

        /// <summary>Captures the primary monitor's rectangle and the ramp in force
        /// now, the base of every later <see cref="Adjust"/>, and says what it got.
        /// </summary>
        /// <remarks>After a capture that succeeded, a later one that fails reports
        /// according to the step that failed. Where the monitor can't be found, it
        /// keeps everything: the earlier monitor and ramp. Where the monitor is
        /// found but the screen's device context is not, it reports the new
        /// monitor and still counts as captured, over the earlier ramp, but later
        /// adjustments reach no display (until a capture succeeds again). Where
        /// only the ramp can't be read, it reports the new monitor with the
        /// earlier ramp.</remarks>
        /// <returns>The monitor captured and whether a ramp is captured.</returns>
        public static GammaCapture Capture()
        {
            NativeMethods.initMainGAMMARAMP();
            return WhatIsCaptured(Monitor());
        }

        /// <summary>The rectangle of the last capture.</summary>
        /// <returns>The rectangle, or null when the monitor was never captured.</returns>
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
        /// <param name="redGamma">Red's gamma: above 1 brightens, below 1 darkens.</param>
        /// <param name="greenGamma">Green's gamma.</param>
        /// <param name="blueGamma">Blue's gamma.</param>
        /// <param name="brightness">The factor each channel is scaled by, 0 to 1.</param>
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
        /// <returns>A copy of the captured ramp.</returns>
        public static GammaRamp Captured()
        {
            return Read(NativeMethods.initialGAMMAelement);
        }

        /// <summary>The ramp the last <see cref="Adjust"/> computed, whether the
        /// display took it or not; all zero before any adjustment.</summary>
        /// <returns>A copy of the computed ramp.</returns>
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

        // Puts the captured ramp back where there is one; never throws.
        internal static bool TryRestore()
        {
            if (!WhatIsCaptured(Monitor()).RampRead)
                return false;
            NativeMethods.adjustMainGAMMARAMP(1f, 1f, 1f, 1f);
            return true;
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
    /// made, and puts it back when disposed, or, when it is never disposed, once
    /// the garbage collector finalizes it. One at a time: the library holds one
    /// captured ramp, so a preview made while another lasts is refused. Make no
    /// other capture while it lasts: the ramp put back is the one captured
    /// last.</summary>
    /// <example><code>
    /// using (var preview = new GammaPreview(1.2f, 1.2f, 1.2f, 0.9f))
    ///     Thread.Sleep(5000);
    /// </code></example>
    public sealed class GammaPreview : IDisposable
    {
        // The preview that lasts, if any; a finalized one frees it too.
        private static bool showing;
        private bool ended;

        static GammaPreview()
        {
            LibraryLocation.Settle();
        }

        /// <summary>Captures the primary monitor and the ramp in force, then shows
        /// the given settings.</summary>
        /// <param name="redGamma">Red's gamma, a positive finite number.</param>
        /// <param name="greenGamma">Green's gamma, a positive finite number.</param>
        /// <param name="blueGamma">Blue's gamma, a positive finite number.</param>
        /// <param name="brightness">The factor each channel is scaled by, 0 to 1.</param>
        /// <exception cref="ArgumentOutOfRangeException">A gamma that is not a
        /// positive finite number, or a brightness outside 0 to 1.</exception>
        /// <exception cref="GammaNotCapturedException">The primary monitor or its
        /// gamma ramp can't be captured.</exception>
        /// <exception cref="InvalidOperationException">Another preview is showing.</exception>
        /// <remarks>Nothing is shown when it throws.</remarks>
        public GammaPreview(float redGamma, float greenGamma, float blueGamma, float brightness)
        {
            try {
                Gamma.CheckSetting(redGamma, greenGamma, blueGamma, brightness);
                if (showing)
                    throw new InvalidOperationException(
                        "a gamma preview is showing already: dispose of it before making another");
                Monitor = Gamma.RequireRamp(Gamma.Capture());
            } catch {
                // A refused preview showed nothing: its finalizer must not end
                // the one that is showing.
                GC.SuppressFinalize(this);
                throw;
            }
            NativeMethods.adjustMainGAMMARAMP(redGamma, greenGamma, blueGamma, brightness);
            showing = true;
        }

        /// <summary>Puts the captured ramp back when the preview was never
        /// disposed.</summary>
        ~GammaPreview()
        {
            End();
        }

        /// <summary>The primary monitor's rectangle at the capture.</summary>
        public MonitorRectangle Monitor { get; }

        /// <summary>Whether the preview has ended and put the captured ramp back:
        /// false while it lasts, and false after its end when no ramp was
        /// captured then (a capture made during the preview read none), so that
        /// nothing could be put back.</summary>
        public bool Restored { get; private set; }

        /// <summary>Shows other settings, built from the captured ramp as well.</summary>
        /// <param name="redGamma">Red's gamma, a positive finite number.</param>
        /// <param name="greenGamma">Green's gamma, a positive finite number.</param>
        /// <param name="blueGamma">Blue's gamma, a positive finite number.</param>
        /// <param name="brightness">The factor each channel is scaled by, 0 to 1.</param>
        /// <exception cref="ArgumentOutOfRangeException">A gamma that is not a
        /// positive finite number, or a brightness outside 0 to 1.</exception>
        /// <exception cref="GammaNotCapturedException">No ramp is captured: a
        /// capture made during the preview read none.</exception>
        /// <exception cref="ObjectDisposedException">The preview has ended.</exception>
        public void Show(float redGamma, float greenGamma, float blueGamma, float brightness)
        {
            if (ended)
                throw new ObjectDisposedException(nameof(GammaPreview));
            Gamma.Adjust(redGamma, greenGamma, blueGamma, brightness);
        }

        /// <summary>Ends the preview, once: puts the captured ramp back where
        /// there is one. Never throws; <see cref="Restored"/> tells whether the
        /// ramp was put back.</summary>
        public void Dispose()
        {
            End();
            GC.SuppressFinalize(this);
        }

        private void End()
        {
            if (ended)
                return;
            ended = true;
            showing = false;
            Restored = Gamma.TryRestore();
        }
    }
}
