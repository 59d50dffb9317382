// The assembly's identity. The version is the library's; a release moves it
// here, in the project file and in CMakeLists.txt together.
using System.Reflection;

[assembly: AssemblyTitle("ZentorOptimizer.Net")]
[assembly: AssemblyDescription("C# binding of the ZentorOptimizer library")]
[assembly: AssemblyCompany("The ZentorOptimizer authors")]
[assembly: AssemblyProduct("ZentorOptimizer")]
[assembly: AssemblyCopyright("Copyright (c) 2026 The ZentorOptimizer authors")]
[assembly: AssemblyVersion("1.1.0.0")]
[assembly: AssemblyFileVersion("1.1.0.0")]
[assembly: AssemblyInformationalVersion("1.1.0")]
