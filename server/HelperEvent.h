#pragma once

// Common root of the storage event classes and the storage access helpers.
// It carries nothing; it only marks the family.
class HelperEvent
{
};
