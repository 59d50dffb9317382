using System;
using System.Collections.Generic;

namespace ZentorOptimizer
{
    /// <summary>Scaling of the built-in display. <see cref="Grab"/> comes first;
    /// <see cref="Get"/> and <see cref="Set"/> act on the display it found.</summary>
    public static class Scaling
    {
        static Scaling()
        {
            LibraryLocation.Settle();
        }

        /// <summary>The percentages a display can be set to.</summary>
        public static readonly IReadOnlyList<int> Percentages =
            Array.AsReadOnly(new[] { 100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500 });

        /// <summary>Finds the built-in display, remembers it and returns its
        /// scaling percentage; null when there is none (the display found before
        /// stays remembered).</summary>
        /// <returns>The percentage, or null when no built-in display is active.</returns>
        public static int? Grab()
        {
            int percent = NativeMethods.grabMainScreen();
            return percent == -1 ? (int?)null : percent;
        }

        /// <summary>The remembered display's scaling percentage, read afresh; 100
        /// also when the platform refuses to tell (so 100 may mean "unknown").</summary>
        /// <returns>The percentage; 100 also for "can't tell".</returns>
        public static int Get()
        {
            return NativeMethods.getMainScreenScaling();
        }

        /// <summary>Sets the remembered display's scaling: a percentage below 100
        /// is raised to 100 and one above the display's maximum lowered to it
        /// (read it back with <see cref="Get"/>). True when it was in force already
        /// or the platform took it; false when refused: the percentage is not one
        /// of <see cref="Percentages"/>, or not one the display has (125 where its
        /// steps start at 150), the display's scaling can't be read (also before
        /// any <see cref="Grab"/>), or the platform refused it. The native library
        /// prints its line (two when it can't list the displays) to the process's
        /// standard output, the request as a signed number: 2147483648 and above
        /// read negative.</summary>
        /// <param name="percent">The percentage asked for, the export's unsigned
        /// 32-bit argument.</param>
        /// <returns>True when it was in force already or the platform took it;
        /// false when refused, nothing changed.</returns>
        public static bool Set(uint percent)
        {
            return NativeMethods.setMainScreenScaling(percent);
        }
    }
}
