// Under Mono a DllImport looks in the assembly's folder, then in Mono's own
// library folder (/usr/lib on Debian), and only then where the dynamic
// loader looks (LD_LIBRARY_PATH). A system copy of the library, such as a
// -dev package's libZentorOptimizer.so, would so win over the one a program
// was given. Here the binding looks first where its package and the loader's
// path put the library, and maps the DllImport name to the file it finds,
// through Mono's own dllmap. .NET resolves runtimes/ itself and is left
// alone.
using System;
using System.IO;
using System.Runtime.InteropServices;

namespace ZentorOptimizer
{
    internal static class LibraryLocation
    {
        private const string LinuxFile = "libZentorOptimizer.so";
        private static readonly object settled = new object();
        private static bool done;
        private static string found;

        [DllImport("__Internal", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern void mono_dllmap_insert(IntPtr assembly, string dll, string function,
                                                      string targetDll, string targetFunction);

        // Mono binds a DllImport when it compiles the method that calls it, so
        // this runs from the static constructors of the types that call the
        // exports, before any of their methods is compiled.
        internal static string Settle()
        {
            lock (settled) {
                if (!done) {
                    done = true;
                    if (Type.GetType("Mono.Runtime") != null &&
                        Environment.OSVersion.Platform == PlatformID.Unix) {
                        found = Find();
                        if (found != null)
                            mono_dllmap_insert(IntPtr.Zero, NativeMethods.Library, null, found, null);
                    }
                }
                return found;
            }
        }

        private static string Find()
        {
            string assembly = Path.GetDirectoryName(typeof(LibraryLocation).Assembly.Location);
            var folders = new System.Collections.Generic.List<string>();
            if (!string.IsNullOrEmpty(assembly)) {
                folders.Add(assembly);
                // A build's output folder, and the NuGet package's own folder
                // when the assembly runs from there.
                folders.Add(Path.Combine(assembly, "runtimes", "linux-x64", "native"));
                folders.Add(Path.Combine(assembly, "..", "..", "runtimes", "linux-x64", "native"));
            }
            string path = Environment.GetEnvironmentVariable("LD_LIBRARY_PATH");
            if (!string.IsNullOrEmpty(path))
                folders.AddRange(path.Split(':'));
            foreach (string folder in folders) {
                // An empty entry is the current folder to the loader.
                string file = Path.Combine(folder.Length == 0 ? "." : folder, LinuxFile);
                if (File.Exists(file))
                    return Path.GetFullPath(file);
            }
            return null;
        }
    }
}
