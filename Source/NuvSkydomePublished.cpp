// Published properties of the sky domes, their bands and their stars.
#include <Nuv/NuvPublished.h>
#include <Nuv/NuvSkydome.h>

namespace nuv {

// The sole name sits at index 0 as sdoTwinkle sits at bit 0; a further option needs its name in
// the same order as its bit.
const TValueNames kSkyDomeOptionNames{"sdoTwinkle"};

namespace {
// A variable template, so the bands and the stars each get a counter taking their own collection
// type.
template <class TItems> auto CountOf = [](TItems* c) { return c->Count(); };
}  // namespace

void RegisterNuvSkydomePublished() {
  {
    // Values pass through the band's setters, so each one read notifies the dome and the angles
    // keep their order. On a fresh band at 0/0, StartAngle 30 first drags StopAngle to 30, then
    // StopAngle 60 settles the pair at 30..60.
    TPublishedBuilder<TSkyDomeBand> b("TSkyDomeBand", "");
    b.Single("StartAngle", &TSkyDomeBand::StartAngle, &TSkyDomeBand::SetStartAngle)
        .Single("StopAngle", &TSkyDomeBand::StopAngle, &TSkyDomeBand::SetStopAngle)
        .Object("StartColor", [](TSkyDomeBand* band) { return band->StartColor(); })
        .Object("StopColor", [](TSkyDomeBand* band) { return band->StopColor(); })
        .Integer("Slices", &TSkyDomeBand::Slices, &TSkyDomeBand::SetSlices, 12)
        .Integer("Stacks", &TSkyDomeBand::Stacks, &TSkyDomeBand::SetStacks, 1);
  }
  {
    // Plain fields: reading them notifies nobody, as writing them does not.
    TPublishedBuilder<TSkyDomeStar> b("TSkyDomeStar", "");
    // Color needs a lambda as its writer, since the member pointer serves as the reader. The
    // default 0 matches the field's initial value.
    b.SingleField("RA", &TSkyDomeStar::RA)
        .SingleField("Dec", &TSkyDomeStar::Dec)
        .SingleField("Magnitude", &TSkyDomeStar::Magnitude)
        .Integer("Color", &TSkyDomeStar::Color, [](TSkyDomeStar* s, TColor c) { s->Color = c; }, 0);
  }
  {
    // Elements are added to and cleared from the collections the dome already owns; the collection
    // objects themselves are not replaced.
    TPublishedBuilder<TNuvSkyDome> b("TNuvSkyDome", "TNuvImmaterialSceneObject");
    b.Creatable()
        .Collection("Bands", [](TNuvSkyDome* d) { return d->Bands(); }, CountOf<TSkyDomeBands>,
                    [](TSkyDomeBands* c, int i) { return c->Items(i); }, [](TSkyDomeBands* c) { return c->Add(); },
                    [](TSkyDomeBands* c) { c->Clear(); })
        .Collection("Stars", [](TNuvSkyDome* d) { return d->Stars(); }, CountOf<TSkyDomeStars>,
                    [](TSkyDomeStars* c, int i) { return c->Items(i); }, [](TSkyDomeStars* c) { return c->Add(); },
                    [](TSkyDomeStars* c) { c->Clear(); })
        .Set("Options", &TNuvSkyDome::Options, &TNuvSkyDome::SetOptions, kSkyDomeOptionNames, 0);
  }
  {
    // The colours have getters alone here, so edits land in the objects the dome owns. The
    // defaults 48 and 24 must agree with the field initialisers and with IsSlicesStored and
    // IsStacksStored.
    TPublishedBuilder<TNuvEarthSkyDome> b("TNuvEarthSkyDome", "TNuvSkyDome");
    b.Creatable()
        .Single("SunElevation", &TNuvEarthSkyDome::SunElevation, &TNuvEarthSkyDome::SetSunElevation)
        .Single("Turbidity", &TNuvEarthSkyDome::Turbidity, &TNuvEarthSkyDome::SetTurbidity)
        .Object("SunZenithColor", [](TNuvEarthSkyDome* d) { return d->SunZenithColor(); })
        .Object("SunDawnColor", [](TNuvEarthSkyDome* d) { return d->SunDawnColor(); })
        .Object("HazeColor", [](TNuvEarthSkyDome* d) { return d->HazeColor(); })
        .Object("SkyColor", [](TNuvEarthSkyDome* d) { return d->SkyColor(); })
        .Object("NightColor", [](TNuvEarthSkyDome* d) { return d->NightColor(); })
        .Integer("Slices", &TNuvEarthSkyDome::Slices, &TNuvEarthSkyDome::SetSlices, 48)
        .Integer("Stacks", &TNuvEarthSkyDome::Stacks, &TNuvEarthSkyDome::SetStacks, 24);
  }
}

}  // namespace nuv
