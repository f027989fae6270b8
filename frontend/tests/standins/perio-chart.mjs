// The chart a language model makes of "upper right six, buccal three two three", in the
// shape the perio prompt asks for: the one dictation the stand-ins and the tests script.
export const UPPER_RIGHT_SIX_CHART = {
  sections: [
    {
      jaw: "upper",
      type: "poc",
      location: "buccal",
      measurements: [{ tooth: 16, values: [3, 2, 3], bleeding: [], suppuration: [] }],
    },
  ],
  mobility: [],
  missing_teeth: [],
  warnings: [],
};
