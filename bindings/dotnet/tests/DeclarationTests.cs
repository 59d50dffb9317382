// The declarations against the C header, by reflection. A one-byte bool read
// as four bytes, or a 16-bit out-parameter declared 32 bits wide, passes or
// fails a call by accident; only the declarations themselves show it.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace ZentorOptimizer.Tests
{
    [TestFixture]
    public class DeclarationTests
    {
        // C type -> managed type and its width in bytes.
        private static readonly Dictionary<string, Type> ManagedType = new Dictionary<string, Type> {
            { "void", typeof(void) },
            { "bool", typeof(bool) },
            { "char", typeof(byte) },
            { "float", typeof(float) },
            { "int16_t", typeof(short) },
            { "uint16_t", typeof(ushort) },
            { "int32_t", typeof(int) },
            { "uint32_t", typeof(uint) },
        };

        private static readonly Dictionary<string, int> Width = new Dictionary<string, int> {
            { "char", 1 }, { "float", 4 }, { "int16_t", 2 }, { "uint16_t", 2 },
            { "int32_t", 4 }, { "uint32_t", 4 },
        };

        public class Parameter
        {
            public string CType;
            public bool Pointer;
            public string Name;
        }

        public class Export
        {
            public string Name;
            public string Result;
            public List<Parameter> Parameters;

            public override string ToString()
            {
                return Name;
            }
        }

        private static List<Export> HeaderExports()
        {
            string path = Environment.GetEnvironmentVariable("ZENTOR_HEADER");
            if (string.IsNullOrEmpty(path))
                throw new InvalidOperationException("ZENTOR_HEADER must name include/ZentorOptimizer.h");
            string header = Regex.Replace(File.ReadAllText(path), @"/\*.*?\*/", " ", RegexOptions.Singleline);
            var exports = new List<Export>();
            foreach (Match match in Regex.Matches(header, @"ZENTOR_API\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;")) {
                var export = new Export {
                    Result = match.Groups[1].Value,
                    Name = match.Groups[2].Value,
                    Parameters = new List<Parameter>(),
                };
                string list = match.Groups[3].Value.Trim();
                if (list != "void") {
                    foreach (string text in list.Split(',')) {
                        Match p = Regex.Match(text.Trim(), @"^(\w+)\s*(\*?)\s*(\w+)$");
                        Assert.IsTrue(p.Success, "parameter '" + text + "' of " + export.Name);
                        export.Parameters.Add(new Parameter {
                            CType = p.Groups[1].Value,
                            Pointer = p.Groups[2].Value == "*",
                            Name = p.Groups[3].Value,
                        });
                    }
                }
                exports.Add(export);
            }
            return exports;
        }

        public static IEnumerable<Export> Exports()
        {
            return HeaderExports();
        }

        private static MethodInfo Declaration(string name)
        {
            MethodInfo method = typeof(NativeMethods).GetMethod(name, BindingFlags.Public | BindingFlags.Static);
            Assert.IsNotNull(method, name + " is not declared");
            return method;
        }

        [Test]
        public void EveryExportIsDeclaredAndNothingElse()
        {
            var header = HeaderExports().Select(e => e.Name).OrderBy(n => n, StringComparer.Ordinal).ToList();
            var declared = typeof(NativeMethods).GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static)
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0)
                .Select(m => m.Name).OrderBy(n => n, StringComparer.Ordinal).ToList();
            Assert.AreEqual(16, header.Count, "exports found in the header");
            CollectionAssert.AreEqual(header, declared);
        }

        [TestCaseSource("Exports")]
        public void ImportsTheExportByItsExactName(Export export)
        {
            MethodInfo method = Declaration(export.Name);
            var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
            Assert.AreEqual("ZentorOptimizer", import.Value);
            Assert.AreEqual(export.Name, import.EntryPoint ?? method.Name);
            Assert.IsTrue(import.ExactSpelling, "a suffixed name could be bound instead");
            Assert.AreEqual(CallingConvention.Cdecl, import.CallingConvention);
            Assert.IsTrue(import.PreserveSig);
        }

        [TestCaseSource("Exports")]
        public void ResultHasTheHeadersWidth(Export export)
        {
            MethodInfo method = Declaration(export.Name);
            Assert.AreEqual(ManagedType[export.Result], method.ReturnType);
            MarshalAsAttribute marshal = method.ReturnParameter
                .GetCustomAttributes(typeof(MarshalAsAttribute), false).Cast<MarshalAsAttribute>().SingleOrDefault();
            if (export.Result == "bool") {
                Assert.IsNotNull(marshal, "a bool result without MarshalAs is read as a four-byte BOOL");
                Assert.AreEqual(UnmanagedType.I1, marshal.Value);
            } else {
                Assert.IsNull(marshal, "only a bool result needs MarshalAs");
                if (export.Result != "void")
                    Assert.AreEqual(Width[export.Result], Marshal.SizeOf(method.ReturnType));
            }
        }

        [TestCaseSource("Exports")]
        public void ParametersHaveTheHeadersNamesWidthsAndDirections(Export export)
        {
            ParameterInfo[] parameters = Declaration(export.Name).GetParameters();
            Assert.AreEqual(export.Parameters.Count, parameters.Length);
            for (int i = 0; i < parameters.Length; ++i) {
                Parameter expected = export.Parameters[i];
                ParameterInfo actual = parameters[i];
                string where = export.Name + " parameter " + i;
                // The names keep the order honest: rectMainDisplay's right comes first.
                Assert.AreEqual(expected.Name, actual.Name, where);
                Type type = actual.ParameterType;
                if (expected.Pointer) {
                    Assert.IsTrue(type.IsByRef && actual.IsOut && !actual.IsIn, where + " is an out-parameter");
                    type = type.GetElementType();
                } else {
                    Assert.IsFalse(type.IsByRef, where + " is passed by value");
                }
                Assert.AreEqual(ManagedType[expected.CType], type, where);
                Assert.AreEqual(Width[expected.CType], Marshal.SizeOf(type), where);
                Assert.IsEmpty(actual.GetCustomAttributes(typeof(MarshalAsAttribute), false), where + " needs no MarshalAs");
            }
        }
    }
}
