// Fails the build when the assembly's XML documentation leaves out part of
// a public or protected member: its summary, a <param> for each parameter,
// or the <returns> of one that returns a value. The compiler checks only
// the summary.
// Usage: mono DocumentationCheck.exe ASSEMBLY.dll ASSEMBLY.xml
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Xml.Linq;

static class DocumentationCheck
{
    private const BindingFlags Declared = BindingFlags.Public | BindingFlags.NonPublic |
        BindingFlags.Instance | BindingFlags.Static | BindingFlags.DeclaredOnly;

    // A type as the documentation's member names spell it.
    private static string Name(Type type)
    {
        if (type.IsByRef)
            return Name(type.GetElementType()) + "@";
        if (type.IsArray)
            return Name(type.GetElementType()) + "[]";
        if (type.IsGenericType) {
            string name = type.GetGenericTypeDefinition().FullName;
            return name.Substring(0, name.IndexOf('`')) + "{" +
                   string.Join(",", type.GetGenericArguments().Select(Name)) + "}";
        }
        return type.FullName.Replace('+', '.');
    }

    private static string Id(MethodBase method)
    {
        string name = method.IsConstructor ? "#ctor" : method.Name;
        ParameterInfo[] parameters = method.GetParameters();
        string arguments = parameters.Length == 0 ? ""
            : "(" + string.Join(",", parameters.Select(p => Name(p.ParameterType))) + ")";
        string id = "M:" + Name(method.DeclaringType) + "." + name + arguments;
        if (method.Name == "op_Implicit" || method.Name == "op_Explicit")
            id += "~" + Name(((MethodInfo)method).ReturnType);
        return id;
    }

    private static bool Visible(MethodBase method)
    {
        return method.IsPublic || method.IsFamily || method.IsFamilyOrAssembly;
    }

    static int Main(string[] arguments)
    {
        Assembly assembly = Assembly.LoadFrom(arguments[0]);
        Dictionary<string, XElement> members = XDocument.Load(arguments[1]).Descendants("member")
            .ToDictionary(member => (string)member.Attribute("name"));
        var problems = new List<string>();
        foreach (Type type in assembly.GetExportedTypes()) {
            IEnumerable<MethodBase> methods = type.GetConstructors(Declared).Cast<MethodBase>()
                .Concat(type.GetMethods(Declared).Where(m => !m.IsSpecialName ||
                                                             m.Name.StartsWith("op_")));
            foreach (MethodBase method in methods.Where(Visible)) {
                // What the compiler writes itself: a struct's default
                // constructor, a delegate's members, an enum's.
                if (type.IsSubclassOf(typeof(Delegate)))
                    continue;
                string id = Id(method);
                XElement member;
                if (!members.TryGetValue(id, out member)) {
                    problems.Add(id + ": not documented");
                    continue;
                }
                var documented = new HashSet<string>(
                    member.Elements("param").Select(p => (string)p.Attribute("name")));
                foreach (ParameterInfo parameter in method.GetParameters())
                    if (!documented.Contains(parameter.Name))
                        problems.Add(id + ": no <param name=\"" + parameter.Name + "\">");
                var info = method as MethodInfo;
                if (info != null && info.ReturnType != typeof(void) && member.Element("returns") == null)
                    problems.Add(id + ": no <returns>");
            }
        }
        foreach (string problem in problems)
            Console.Error.WriteLine(arguments[1] + ": " + problem);
        return problems.Count == 0 ? 0 : 1;
    }
}
