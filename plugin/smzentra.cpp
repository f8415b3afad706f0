// The plug-in module. Its two exported entry points live with the exporter;
// this unit only gives the module a home in the build.
